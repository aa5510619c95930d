// What TOMEPK and TOMEUN share as programs: their exit codes, the screen,
// the fatal-error exit, the preparation of the process's standard streams
// and the thread count taken from the environment. Only these programs end
// the process; the library below them reports statuses.
#pragma once

#include <string_view>

#include <tome/format_limits.h>

namespace tome {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;        // usage text or a reported failure
constexpr int ExitOutOfMemory = 203;  // the heap could not supply a buffer

// Screen output goes straight to standard output: messages are few and
// short, and progress marks must appear at once, so nothing is buffered. A
// failed screen write is ignored: the screen never stops a run.
void WriteScreen(std::string_view text);
void WriteScreenLine(std::string_view text);  // text + "\r\n"

// Writes the message, a carriage return and a line feed to standard output
// and ends the program with exit code 1. Nothing else is done first: bytes
// waiting in a BufferedFile buffer are not written, files stay as they are.
[[noreturn]] void FatalError(std::string_view message);

// Run first thing in main: opens /dev/null onto any of the descriptors 0, 1
// and 2 that is closed, so that no data file ever gets one of them (the
// screen would be written into it), and ignores SIGPIPE, so that a closed
// screen does not end the run halfway.
void PrepareStandardStreams();

// The thread count for coding blocks: TOME_THREADS when it holds a whole
// number from 1 up (at most MaxCodingThreads), else every hardware thread.
unsigned CodingThreads();

// What TOME_THREADS asks for, as CodingThreads reads it, or 0 when it asks
// for nothing (unset, or not such a number): the phases then start as many
// threads as the file's size pays for, up to every hardware thread.
unsigned ThreadsSetting();

}  // namespace tome
