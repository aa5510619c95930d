// What every subcommand of tome shares: exit codes, messages and warnings on
// standard error, checked output on standard output, names made safe for a
// terminal, singular and plural, and a progress line that appears only on a
// terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <tome/status.h>

#include "cli/descriptors/descriptor_calls.h"  // WriteAllTo, used beside the messages

namespace tome::cli {

constexpr int ExitOk = 0;
constexpr int ExitFault = 1;  // a reported failure (search: also "nothing matched")
constexpr int ExitUsage = 2;  // a wrong command line

// A wrong command line found after parsing (a bad number, options that do
// not go together); main writes "tome: " + what() and ends with ExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// With quiet set, PrintWarning and Progress show nothing; errors still show.
void SetQuiet(bool quiet);
bool Quiet();

// Writes "tome: " + message + line feed to standard error. On a terminal the
// control characters in it are shown escaped (EscapeForTerminal).
void PrintError(std::string_view message);
// An error about damage that the command works around (a file cut short:
// what is whole is still read): printed once, and a later PrintError of the
// same message is not printed again. The run then ends with ExitFault
// (MetDamage) even when everything it was asked for could be read.
void PrintDamage(std::string_view message);
bool MetDamage();
// A warning (unless quiet) that a later PrintError of the same message does
// not repeat.
void PrintWarningOnce(std::string_view message);
// The same for a warning, unless quiet.
void PrintWarning(std::string_view message);
// A line of its own on standard error ("-v" statistics), unless quiet.
void PrintNote(std::string_view line);

// Appends to standard output (buffered). False once a write has failed.
bool WriteOutput(std::string_view bytes);
// Flushes standard output; false (with a message) when anything failed.
bool FinishOutput();

// While one of these lives, what a command on this thread writes to standard
// output and standard error goes into it instead, as into a pipe: the
// command's --json document taken as a string, for a caller that hands it
// on (tome serve). Output beyond limit bytes is dropped and the command's
// writes fail, so that the capture's memory stays bounded.
class OutputCapture {
  public:
    explicit OutputCapture(size_t limit);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string output;  // what went to standard output
    std::string errors;  // the lines of PrintError and PrintWarning
    size_t limit;
    bool overflowed = false;

  private:
    OutputCapture* outer;  // the capture this one hides, restored at its end
};

bool OutputIsTerminal();  // standard output
bool ErrorIsTerminal();   // standard error

// A name shown as ls shows it on a terminal: characters that the terminal
// would act on (ESC, tab, other controls) and bytes that are not a character
// of the user's encoding become escapes ("\e", "\t", "\x7f"); the rest stays.
std::string EscapeForTerminal(std::string_view text);
// Columns text takes on the screen: printable characters by their width, any
// other byte one column.
size_t DisplayWidth(std::string_view text);
// text followed by blanks up to width columns.
std::string PadToWidth(std::string_view text, size_t width);
// What a name looks like in output to standard output: escaped when that is
// a terminal, the bytes as they are otherwise.
std::string ShownOnOutput(std::string_view text);

// "1 chapter", "2 chapters"; plural defaults to singular + "s".
std::string CountOf(uint64_t count, std::string_view singular, std::string_view plural = {});

// A one-line progress display on standard error, redrawn in place. It shows
// nothing when standard error is not a terminal, when quiet, and during the
// first half second, so that quick runs stay silent.
struct Progress {
    bool enabled = false;
    bool shown = false;
    int64_t lastDrawn = -1;
    std::chrono::steady_clock::time_point start;
    std::chrono::milliseconds delay;  // how long a run goes before the line appears

    Progress();
    // Shows "label NN%", redrawn when the percentage changes.
    void Update(std::string_view label, uint64_t done, uint64_t total);
    void Clear();
    ~Progress() { Clear(); }
};

// A count from the command line: decimal digits only, in [low, high]; else
// a UsageError "OPTION: not a number: TEXT" or "OPTION: out of range ...".
int ParseCount(std::string_view option, const std::string& text, int low, int high);

}  // namespace tome::cli
