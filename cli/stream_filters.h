// Line-end changes between the user's files and the library: a text read
// with line feeds as line ends on its way into PackText, and the carriage
// returns taken out of UnpackText's output on a thread of its own, with a
// pipe to the library's side, so the text is not held whole in memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>

namespace tome::cli {

// A memory file holding the file read from its start (by offset, so the
// caller's position does not matter) with a carriage return put before every
// line feed that has none: the packer reads its input at offsets, so a pipe
// cannot stand in. -1 (with a reason) when it fails. releaseSource: the
// source is a memory file of the caller's own, whose pages are given back
// behind the copy, so that the text is not held twice.
int CopyWithLineFeedEnds(int source, std::string& error, bool releaseSource = false);

// Takes what the library writes into a pipe and writes it on to a
// descriptor, with every carriage return dropped when asked, counting the
// bytes. After a failed write it goes on reading and drops the rest, so the
// library's side never blocks or sees a broken pipe. When no thread can be
// started for it, the library writes into a memory file instead and Finish
// passes that on, on the calling thread.
class OutputFilter {
  public:
    OutputFilter() = default;
    OutputFilter(const OutputFilter&) = delete;
    OutputFilter& operator=(const OutputFilter&) = delete;
    ~OutputFilter();

    bool Start(int target, bool dropCarriageReturns, std::string& error);
    int WriteEnd() const { return writeEnd; }  // for the library to write
    // Closes the write end and waits for the thread. 0, or the errno of the
    // first failed write; written counts the bytes that reached the target.
    int Finish(uint64_t& written);

  private:
    void Run();
    void Pass(char* data, size_t count);
    int target = -1;
    bool staged = false;  // writeEnd is a memory file, passed on by Finish
    bool dropCarriageReturns = false;
    int readEnd = -1, writeEnd = -1;
    int writeError = 0;
    uint64_t bytesWritten = 0;
    std::thread worker;
};

}  // namespace tome::cli
