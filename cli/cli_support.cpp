// Output, messages, terminal-safe names and progress for tome's subcommands.
#include "cli/cli_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace tome::cli {

namespace {

// Read by every thread of a server that runs commands side by side.
std::atomic<bool> quietRun = false;
// The innermost capture of this thread, or null when output goes to the real streams. Being per
// thread, it leaves the output of other threads alone.
thread_local OutputCapture* capture = nullptr;

void WriteErrorLine(std::string_view prefix, std::string_view message) {
    std::string line(prefix);
    if (capture != nullptr) {
        // The size is tested before the append, so lines go in whole and the last may pass the
        // limit: with a limit of 100 and 99 bytes held, one more full line is taken, then none.
        // Dropped lines do not set overflowed.
        if (capture->errors.size() < capture->limit) {
            capture->errors.append(line).append(message).push_back('\n');
        }
        return;
    }
    line.append(message);
    // Escaped before the line feed is added, which would otherwise come out as the two characters
    // "\n".
    if (ErrorIsTerminal()) line = EscapeForTerminal(line);
    line.push_back('\n');
    std::fflush(stdout);  // keep the order of both streams on a shared terminal
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// One character of text at its start: its byte length and screen width, or
// printable false for a byte that is a control or no character at all.
struct Glyph {
    // The defaults describe a byte that cannot be shown: length 1 lets callers step past it and
    // try again at the next byte.
    size_t length = 1;
    int width = 1;
    bool printable = false;
};

// The text must not be empty. ASCII is decided here without the locale; other bytes are decoded by
// the C library in the current locale.
Glyph NextGlyph(std::string_view text) {
    Glyph glyph;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first < 0x80) {
        glyph.printable = first >= 0x20 && first != 0x7f;
        return glyph;
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    const size_t length = std::mbrtowc(&wide, text.data(), text.size(), &state);
    // The error results of mbrtowc are (size_t)-1 and (size_t)-2, larger than any text, so one
    // comparison catches both.
    if (length == 0 || length > text.size()) return glyph;  // invalid or cut short
    const int width = wcwidth(wide);
    // A multibyte control character keeps length 1 and is escaped byte by byte: U+0085 in UTF-8
    // becomes "\xc2\x85".
    if (width < 0 || !std::iswprint(static_cast<wint_t>(wide))) return glyph;
    glyph.length = length;
    glyph.width = width;
    glyph.printable = true;
    return glyph;
}

}  // namespace

void SetQuiet(bool quiet) {
    quietRun = quiet;
}

bool Quiet() {
    return quietRun;
}

namespace {

// Damage reported once per file and message: a file cut short is named on
// opening, and the reads that later meet the cut say nothing new.
std::vector<std::string>& DamageLines() {
    static std::vector<std::string> lines;
    return lines;
}

bool metDamage = false;

}  // namespace

// Only messages recorded by PrintDamage or PrintWarningOnce are held back; an ordinary error
// repeats as often as it is reported.
void PrintError(std::string_view message) {
    for (const std::string& line : DamageLines())
        if (line == message) return;
    WriteErrorLine("tome: ", message);
}

void PrintDamage(std::string_view message) {
    // Printing comes before recording, or PrintError would find the message in the list and stay
    // silent.
    PrintError(message);
    DamageLines().emplace_back(message);
    metDamage = true;
}

void PrintWarningOnce(std::string_view message) {
    // Returns before recording, so under quiet a later PrintError of the same message still
    // appears.
    if (quietRun) return;
    PrintError(message);
    DamageLines().emplace_back(message);
}

bool MetDamage() {
    return metDamage;
}

void PrintWarning(std::string_view message) {
    if (!quietRun) WriteErrorLine("tome: ", message);
}

void PrintNote(std::string_view line) {
    if (!quietRun) WriteErrorLine("", line);
}

// outer takes the previous capture before the body replaces it. Captures therefore nest like a
// stack and must end in reverse order, on the thread that made them.
OutputCapture::OutputCapture(size_t byteLimit) : limit(byteLimit), outer(capture) {
    capture = this;
}

OutputCapture::~OutputCapture() {
    capture = outer;
}

bool WriteOutput(std::string_view bytes) {
    if (capture != nullptr) {
        // output never exceeds limit, so the subtraction cannot wrap. After one refusal all later
        // writes fail: with limit 10 and 8 bytes held, "abc" is refused and so is a following "x",
        // which keeps the output an unbroken beginning.
        if (capture->overflowed || bytes.size() > capture->limit - capture->output.size()) {
            capture->overflowed = true;
            return false;
        }
        capture->output.append(bytes);
        return true;
    }
    if (bytes.empty()) return !std::ferror(stdout);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool FinishOutput() {
    if (capture != nullptr) return !capture->overflowed;
    // ferror also catches a write that failed earlier, even if this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // A reader that has gone away (`| head`) needs no message.
        if (errno != EPIPE)
            PrintError(std::string("Error writing to standard output: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool OutputIsTerminal() {
    // Tested before the cached answer, which describes the real stream and stays valid once the
    // capture ends.
    if (capture != nullptr) return false;
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

bool ErrorIsTerminal() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

// A backslash already in the text is printable and stays single, so the result cannot be reliably
// turned back into the original bytes.
std::string EscapeForTerminal(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const Glyph glyph = NextGlyph(text);
        if (glyph.printable) {
            shown.append(text.substr(0, glyph.length));
        } else {
            const unsigned char byte = static_cast<unsigned char>(text[0]);
            switch (byte) {
                case 0x1b:
                    shown += "\\e";
                    break;
                case '\t':
                    shown += "\\t";
                    break;
                case '\n':
                    shown += "\\n";
                    break;
                case '\r':
                    shown += "\\r";
                    break;
                case '\f':
                    shown += "\\f";
                    break;
                default: {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                    shown += escape;
                }
            }
        }
        text.remove_prefix(glyph.length);
    }
    return shown;
}

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    while (!text.empty()) {
        const Glyph glyph = NextGlyph(text);
        // Measures the text as given, not its escaped form: ESC counts one column here but "\e"
        // takes two, so text to be shown escaped must be escaped before it is measured.
        width += glyph.printable ? static_cast<size_t>(glyph.width) : 1;
        text.remove_prefix(glyph.length);
    }
    return width;
}

std::string PadToWidth(std::string_view text, size_t width) {
    std::string padded(text);
    const size_t used = DisplayWidth(text);
    // Text already wider than width is returned whole, not cut.
    if (used < width) padded.append(width - used, ' ');
    return padded;
}

std::string ShownOnOutput(std::string_view text) {
    return OutputIsTerminal() ? EscapeForTerminal(text) : std::string(text);
}

std::string CountOf(uint64_t count, std::string_view singular, std::string_view plural) {
    std::string text = std::to_string(count) + " ";
    if (count == 1) {
        text.append(singular);
    } else if (plural.empty()) {
        text.append(singular);
        text.push_back('s');
    } else {
        text.append(plural);
    }
    return text;
}

// The line appears only for a run that takes a while: half a second by
// default. TOME_PROGRESS_DELAY (milliseconds) sets another wait, so that a
// test sees the line whatever the speed of the machine it runs on.
static std::chrono::milliseconds ProgressDelay() {
    const char* setting = std::getenv("TOME_PROGRESS_DELAY");
    if (setting == nullptr || *setting == '\0') return std::chrono::milliseconds(500);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(setting, &end, 10);
    // Trailing characters, as in "250ms", or more than an hour give the default. "-1" does too,
    // because strtoull wraps it to a huge value; "0" is valid and shows the line at once.
    if (*end != '\0' || value > 3'600'000) return std::chrono::milliseconds(500);
    return std::chrono::milliseconds(value);
}

// Terminal and quiet are looked at once, here, so a later SetQuiet does not affect this object.
// The delay also counts from construction, not from the first Update.
Progress::Progress()
    : enabled(ErrorIsTerminal() && !quietRun),
      start(std::chrono::steady_clock::now()),
      delay(ProgressDelay()) {}

void Progress::Update(std::string_view label, uint64_t done, uint64_t total) {
    if (!enabled || total == 0) return;
    if (!shown && std::chrono::steady_clock::now() - start < delay) return;
    // Clamped, so done 250 of total 200 shows 100%; the zero total was turned away above, before
    // this division.
    int64_t percent = static_cast<int64_t>(std::min(done, total) * 100 / total);
    if (percent == lastDrawn) return;
    lastDrawn = percent;
    std::string line = "\r";
    line.append(EscapeForTerminal(label));
    // The label is escaped on its own, as the carriage return and the erase sequence must reach
    // the terminal raw; the erase removes what a longer earlier line left.
    line += " " + std::to_string(percent) + "%\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    shown = true;
}

void Progress::Clear() {
    if (!shown) return;
    std::fputs("\r\x1b[K", stderr);
    shown = false;
    // Forgets the percentage, so that the next Update draws again even if it has not changed.
    lastDrawn = -1;
}

int ParseCount(std::string_view option, const std::string& text, int low, int high) {
    const std::string prefix = std::string(option) + ": ";
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError(prefix + "not a number: " + text);
    const size_t digits = text.find_first_not_of('0');
    // Leading zeros are not counted: "0042" has two digits and gives 42, "000" gives 0. More than
    // nine digits become -1 without calling stol, which could throw; this relies on low being at
    // least 0, and means that values of ten digits are refused whatever high is.
    const long value = digits == std::string::npos ? 0 : text.size() - digits > 9 ? -1 : std::stol(text);
    if (value < low || value > high) {
        throw UsageError(prefix + "out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                         "): " + text);
    }
    return static_cast<int>(value);
}

}  // namespace tome::cli
