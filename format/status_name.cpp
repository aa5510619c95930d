// Names of the status codes.
#include <tome/status.h>

namespace tome {

// Turns a status code into a short fixed phrase through a single switch. Each result is a string
// literal, so the pointer stays valid for the whole run and the caller must not free it.
const char* StatusName(StatusCode code) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // code that was added without a phrase.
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
    // Reached by a value that matches no case, such as an integer cast to StatusCode; the caller
    // still gets printable text instead of null.
    return "unknown";
}

}  // namespace tome
