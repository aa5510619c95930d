// The whole-file layer with its single pending error code, and the
// derivation of the names of the files that a run writes beside its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/buffered_file.h"

namespace tome {

// The directory and name of a path without its extension. The directory part
// ends at the last '\\', ':' or '/'; the name part stops before its first '.'
// and keeps at most 8 characters. "C:\\HELP\\MANUAL.TXT" gives
// "C:\\HELP\\MANUAL", "LONGNAMES.TXT" gives "LONGNAME".
std::string BaseName(std::string_view path);

// True when the two names denote the same file: equal paths, or both exist
// and share device and inode.
bool IsSameFile(const std::string& a, const std::string& b);

// --- The runtime file layer ---------------------------------------------
//
// Whole-file operations counting in bytes. A failing operation records the
// operating system's error code as the pending error (over any earlier one);
// later operations still run; TakePendingError takes the code and clears
// it. A short read is not an error (the count tells); a short write is
// followed by another for the rest, and a write that takes nothing is
// recorded as EIO (io/descriptor_io.h's WriteAll). The pending
// error belongs to the thread that made the calls, so runs on separate
// threads do not see each other's errors.

// An open file of the runtime layer. Owns its descriptor.
struct RuntimeFile {
    int handle = -1;

    RuntimeFile() = default;
    RuntimeFile(const RuntimeFile&) = delete;
    RuntimeFile& operator=(const RuntimeFile&) = delete;
    ~RuntimeFile();
};

void OpenFileForRead(RuntimeFile& file, const std::string& name);
void CreateFileForWrite(RuntimeFile& file, const std::string& name);
// Reads up to count bytes; returns how many came (0 at end of file or on error).
size_t ReadFileBlock(RuntimeFile& file, void* data, size_t count);
void WriteFileBlock(RuntimeFile& file, const void* data, size_t count);
int64_t FilePosition(RuntimeFile& file);  // -1 on error
int64_t FileSize(RuntimeFile& file);      // -1 on error
void SeekFile(RuntimeFile& file, int64_t position);
void CloseFile(RuntimeFile& file);
// Deletes a file by name. Both programs ignore a failed deletion, so it
// returns the outcome and leaves the pending error alone.
bool DeleteFile(const std::string& name);

// Returns the pending error of the calling thread and clears it.
int TakePendingError();

}  // namespace tome
