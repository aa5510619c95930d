// Routines shared by both programs: the fatal-error exit, the whole-file
// layer with its single pending error code, and the derivation of the names
// of the files that a run writes beside its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tome {

// Exit codes of both programs.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;        // usage text or a reported failure
constexpr int ExitOutOfMemory = 203;  // the heap could not supply a buffer

// Writes the message, a carriage return and a line feed to standard output
// and ends the program with exit code 1. Nothing else is done first: bytes
// waiting in a BufferedFile buffer are not written, files stay as they are.
[[noreturn]] void FatalError(std::string_view message);

// Takes the pending error of the runtime file layer (clearing it); if it was
// not 0, calls FatalError(message).
void CheckIO(std::string_view message);

// The directory and name of a path without its extension. The directory part
// ends at the last '\\', ':' or '/'; the name part stops before its first '.'
// and keeps at most 8 characters. "C:\\HELP\\MANUAL.TXT" gives
// "C:\\HELP\\MANUAL", "LONGNAMES.TXT" gives "LONGNAME".
std::string BaseName(std::string_view path);

// True when the two names denote the same file: equal paths, or both exist
// and share device and inode.
bool IsSameFile(const std::string& a, const std::string& b);

// Screen output. Every message line ends with "\r\n"; progress marks are
// flushed at once.
void WriteScreen(std::string_view text);
void WriteScreenLine(std::string_view text);  // text + "\r\n"
void FlushScreen();

// --- The runtime file layer ---------------------------------------------
//
// Whole-file operations counting in bytes. A failing operation records the
// operating system's error code as the pending error (over any earlier one);
// later operations still run; CheckIO takes the code and clears it. A short
// read is not an error (the count tells); a short write is recorded as
// ShortWriteError.

constexpr int ShortWriteError = 241;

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

// Direct access to the pending error, for tests and for callers that must
// look at it without ending the run.
int PendingError();
int TakePendingError();  // returns and clears it
void SetPendingError(int code);

}  // namespace tome
