// The C interface's codes for the library's statuses. The TOME_* values of
// <tome/tome_c.h> are the C ABI and never change; several status codes share
// one of them (every damage of a file is TOME_CORRUPT). A test pins the map.
#pragma once

#include <tome/status.h>
#include <tome/tome_c.h>

namespace tome {

constexpr int CCodeOf(StatusCode code) {
    switch (code) {
        case StatusCode::Ok:
            return TOME_OK;
        case StatusCode::OpenFailed:
        case StatusCode::Busy:
            return TOME_OPEN_FAILED;
        case StatusCode::ReadFailed:
            return TOME_READ_FAILED;
        case StatusCode::WriteFailed:
            return TOME_WRITE_FAILED;
        case StatusCode::TooLarge:
            return TOME_TOO_LARGE;
        case StatusCode::NotHelpFile:
            return TOME_NOT_HELP_FILE;
        case StatusCode::BadHeader:
        case StatusCode::BadTable:
        case StatusCode::TrailingData:
        case StatusCode::BadBlock:
        case StatusCode::BadChecksum:
        case StatusCode::BadIndex:
            return TOME_CORRUPT;
        case StatusCode::Truncated:
            return TOME_TRUNCATED;
        case StatusCode::BadRange:
            return TOME_NOT_FOUND;
        case StatusCode::OutOfMemory:
            return TOME_OUT_OF_MEMORY;
        case StatusCode::NameClash:
        case StatusCode::InvalidArgument:
            return TOME_INVALID_ARGUMENT;
        case StatusCode::EncoderFault:
            return TOME_INTERNAL;
    }
    return TOME_INTERNAL;
}

}  // namespace tome
