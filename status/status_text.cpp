// How a status renders itself: the fixed name of each code, and the one
// line of text that every program and binding shows for a failure. The leaf
// below every layer, so it knows nothing of files but what a Status holds.
#include <tome/status.h>

#include <cctype>
#include <cstring>

namespace tome {

// Turns a status into one line of text by falling through sources in order: its own message, the
// system's error text, a special wording, and last the code's fixed name. The overload that takes
// a file name adds it when NamesFile agrees and otherwise hands over to the plain one. Nothing
// here keeps state between calls.
const char* StatusName(StatusCode code) {
    switch (code) {
        case StatusCode::Ok:
            return "ok";
        case StatusCode::OpenFailed:
            return "open failed";
        case StatusCode::ReadFailed:
            return "read failed";
        case StatusCode::WriteFailed:
            return "write failed";
        case StatusCode::TooLarge:
            return "too large";
        case StatusCode::NameClash:
            return "input is an output";
        case StatusCode::Busy:
            return "in use by another run";
        case StatusCode::NotHelpFile:
            return "not a compressed help file";
        case StatusCode::BadHeader:
            return "corrupt header";
        case StatusCode::BadTable:
            return "corrupt block table";
        case StatusCode::Truncated:
            return "truncated";
        case StatusCode::TrailingData:
            return "trailing data";
        case StatusCode::BadBlock:
            return "corrupt block";
        case StatusCode::BadChecksum:
            return "checksum mismatch";
        case StatusCode::BadIndex:
            return "corrupt index";
        case StatusCode::BadRange:
            return "out of range";
        case StatusCode::OutOfMemory:
            return "out of memory";
        case StatusCode::InvalidArgument:
            return "invalid argument";
        case StatusCode::EncoderFault:
            return "encoder fault";
    }
    // Reached only by a value outside the listed codes; the result is still a non-empty string,
    // which StatusText relies on.
    return "unknown";
}

namespace {

bool FailedOnTheSystem(const Status& status) {
    return status.code == StatusCode::OpenFailed || status.code == StatusCode::ReadFailed ||
           status.code == StatusCode::WriteFailed;
}

}  // namespace

std::string StatusText(const Status& status) {
    // A message wins over everything else, even a system error number.
    if (!status.message.empty()) return status.message;
    if (FailedOnTheSystem(status)) {
        // Zero or less means no system error is known, so an OpenFailed without one reads "Read
        // error".
        if (status.systemError > 0) return std::strerror(status.systemError);
        return status.code == StatusCode::WriteFailed ? "Write error" : "Read error";
    }
    switch (status.code) {
        case StatusCode::TooLarge:
            return "Too large for a compressed help file";
        case StatusCode::Truncated:
            return "File is truncated";
        default:
            break;
    }
    std::string text = StatusName(status.code);
    // toupper is undefined for negative values, hence the cast through unsigned char. BadTable
    // gives "Corrupt block table".
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A write failure is left out, so its text never gains a file name.
bool NamesFile(const Status& status) {
    return (status.code == StatusCode::OpenFailed || status.code == StatusCode::ReadFailed) &&
           status.message.empty() && status.systemError > 0;
}

std::string StatusText(const Status& status, std::string_view fileName) {
    // Past this check systemError is positive and the code is OpenFailed or ReadFailed, so the
    // two-way choice below is complete.
    if (!NamesFile(status) || fileName.empty()) return StatusText(status);
    std::string line = status.code == StatusCode::OpenFailed ? "Cannot open " : "Cannot read ";
    line.append(fileName);
    line.append(": ");
    line.append(std::strerror(status.systemError));
    return line;
}

}  // namespace tome
