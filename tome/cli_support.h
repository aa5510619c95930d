// What every subcommand of tome shares: exit codes, messages on standard
// error, checked output on standard output, and a progress line that appears
// only when standard error is a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tome/status.h>

namespace tome::cli {

constexpr int ExitOk = 0;
constexpr int ExitFault = 1;  // a reported failure
constexpr int ExitUsage = 2;  // a wrong command line

// Writes "tome: " + message + line feed to standard error.
void PrintError(std::string_view message);

// Appends to standard output (buffered). False once a write has failed.
bool WriteOutput(std::string_view bytes);
// Flushes standard output; false (with a message) when anything failed.
bool FinishOutput();

// A one-line progress display on standard error, redrawn in place. It shows
// nothing when standard error is not a terminal.
struct Progress {
    bool enabled = false;
    bool shown = false;
    int64_t lastDrawn = -1;

    Progress();
    // Shows "label done/total", redrawn when the percentage changes.
    void Update(std::string_view label, uint64_t done, uint64_t total);
    void Clear();
    ~Progress() { Clear(); }
};

// A library status in tome's words: the status's own message when it has
// one, else what went wrong ("No space left on device", "Corrupt block").
std::string StatusText(const Status& status);

// Writes count bytes to a descriptor through short writes; 0 or an errno.
int WriteAllTo(int handle, const void* data, size_t count);

// "a" and "b" equal without regard to ASCII case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Position of needle in haystack (npos if absent), optionally ignoring ASCII case.
size_t FindText(std::string_view haystack, std::string_view needle, bool ignoreCase);

}  // namespace tome::cli
