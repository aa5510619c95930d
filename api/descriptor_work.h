// What the pack and unpack calls share on the caller's descriptors: the
// input read from its start on descriptors of the library's own, memory
// spools for what a descriptor cannot do (a pipe read twice, a pipe written
// out of order), and how failures of those spools are named.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <tome/status.h>

#include "io/descriptor_io.h"

namespace tome {

// The caller's input from its start: a descriptor of the library's own on
// the same open file, moved to offset 0 when the file can move (a stream is
// read from where it stands) and the caller's position put back when the
// record goes. Another descriptor for a second reader (a buffered record
// takes its descriptor over) comes from Another.
struct InputFromStart {
    explicit InputFromStart(int callerFd);
    ~InputFromStart();
    InputFromStart(const InputFromStart&) = delete;
    InputFromStart& operator=(const InputFromStart&) = delete;

    // Moves back to the start (of a file that can move). Returns 0 or the errno.
    int Rewind() const;
    // Puts the caller's position back once the input is read for good, before
    // anything is written that might share it; the record's end does it too.
    void PutBack();
    // A new descriptor on the input (close-on-exec), -1 with errno.
    int Another() const;

    int fd = -1;                // the library's descriptor; -1 when none could be had (errno in error)
    int error = 0;              // why fd is -1
    bool seekable = false;      // the file can move: it is read from offset 0
    off_t callerPosition = -1;  // put back at the end
};

// An anonymous memory file: the spool of a pipe that must be read twice, or
// of a compressed file bound for a pipe (its table is written last).
struct MemoryFile {
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    void Release();
    int handle = -1;
};

Status OutOfMemory();
// A memory file (or a pipe) that could not be had, named by its cause: out
// of memory only when that is what the system said.
Status NoMemoryFile(int error, const char* what = "Cannot create a memory file");
// A failure on the library's own spools (handles: those in use), in the
// caller's terms: the file-size limit when that is what stopped them, the
// memory running out otherwise. Failures of the Input and the Output, and
// those that are no spool's fault, are left as they are.
Status Intermediate(Status status, std::initializer_list<int> handles = {});

// Hands fd's bytes from offset 0 on to outFd (WriteFailed on Output) or into
// bytes. A failed read is ReadFailed on role, with its errno.
Status CopyFromStart(int fd, int outFd, FileRole role);
Status ReadFromStart(int fd, std::vector<uint8_t>& bytes, FileRole role);
Status ReadFromStart(int fd, std::string& bytes, FileRole role);

// The in-memory form of a call between descriptors: the input's bytes into
// a memory file (holding: what the failure to hold them is called), the
// call from it into another, whose bytes become result. The input's file is
// let go before the result is read, so both are never held at once.
template <typename Call, typename Result>
Status ThroughMemoryFiles(const void* data, size_t size, const char* holding, Call call, Result& result) {
    MemoryFile in, out;
    if (in.handle < 0 || out.handle < 0) return NoMemoryFile(errno);
    if (int error = WriteAll(in.handle, data, size)) return NoMemoryFile(error, holding);
    Status status = call(in.handle, out.handle);
    if (!status.Ok()) return status;
    in.Release();
    return ReadFromStart(out.handle, result, FileRole::None);
}

// A write into a pipe whose reader has gone raises SIGPIPE, which ends the
// process by default; a library call must not end its caller. For the span
// of a call the signal is blocked on the calling thread, so such a write
// fails with EPIPE; when the call failed so, the signal that write raised is
// taken back before the mask is restored. Any other SIGPIPE (one pending
// before the call, or one sent by another process) stays pending and is
// delivered as the mask is restored.
class PipeSignalHeld {
  public:
    PipeSignalHeld();
    ~PipeSignalHeld();
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    // The call's outcome: a write that failed with EPIPE raised the signal.
    Status Took(Status status);

  private:
    sigset_t pipeSignal;
    sigset_t before;
    bool pendingBefore = false;
};

}  // namespace tome
