// Output, messages and progress for tome's subcommands.
#include "tome/cli_support.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tome::cli {

namespace {

char LowerAscii(char c) {
    // Independent of the locale: bytes of 0x80 and above come back unchanged, so UTF-8 sequences
    // compare byte for byte.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void PrintError(std::string_view message) {
    std::string line = "tome: ";
    line.append(message);
    line.push_back('\n');
    std::fflush(stdout);  // keep the order of both streams on a shared terminal
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool WriteOutput(std::string_view bytes) {
    // An empty piece writes nothing, so the stream's error flag answers for the earlier writes.
    if (bytes.empty()) return !std::ferror(stdout);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool FinishOutput() {
    // A flush can succeed after an earlier write has failed, so the sticky error flag is tested
    // too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError(std::string("Error writing to standard output: ") + std::strerror(errno));
        return false;
    }
    return true;
}

std::string StatusText(const Status& status) {
    if (!status.message.empty()) return status.message;
    switch (status.code) {
        case StatusCode::OpenFailed:
        case StatusCode::ReadFailed:
        case StatusCode::WriteFailed:
            // The system's own reason comes first. Without an errno, a failed open is worded like
            // a failed read.
            if (status.systemError > 0) return std::strerror(status.systemError);
            return status.code == StatusCode::WriteFailed ? "Write error" : "Read error";
        case StatusCode::TooLarge:
            return "Too large for a compressed help file";
        case StatusCode::BadHeader:
            return "Corrupt header";
        case StatusCode::BadBlock:
            return "Corrupt block";
        case StatusCode::Truncated:
            return "File is truncated";
        case StatusCode::OutOfMemory:
            return "Out of memory";
        default:
            break;
    }
    std::string name = StatusName(status.code);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

int WriteAllTo(int handle, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t n = write(handle, bytes, count);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without progress the loop would never end, so a zero return counts as an I/O error.
        if (n == 0) return EIO;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

Progress::Progress() : enabled(isatty(STDERR_FILENO) == 1) {}

void Progress::Update(std::string_view label, uint64_t done, uint64_t total) {
    // A total of zero would divide by zero below.
    if (!enabled || total == 0) return;
    // Rounds down: 199 of 200 shows 99%, and 100% appears only once done reaches total.
    int64_t percent = static_cast<int64_t>(done * 100 / total);
    if (percent == lastDrawn) return;
    lastDrawn = percent;
    std::string line = "\r";
    line.append(label);
    // The escape sequence erases what a longer earlier line left to the right.
    line += " " + std::to_string(percent) + "%\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    shown = true;
}

void Progress::Clear() {
    // Makes a second call harmless, as when the destructor follows an explicit Clear.
    if (!shown) return;
    std::fputs("\r\x1b[K", stderr);
    shown = false;
    // No percentage equals -1, so the next Update draws even at the value last shown.
    lastDrawn = -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

size_t FindText(std::string_view haystack, std::string_view needle, bool ignoreCase) {
    if (!ignoreCase) return haystack.find(needle);
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
    // An empty needle is found at 0 even in an empty haystack, where begin equals end, which
    // matches what find returns.
    return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                   : static_cast<size_t>(it - haystack.begin());
}

}  // namespace tome::cli
