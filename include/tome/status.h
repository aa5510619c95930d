// The one status type of the library. Every operation that can fail returns
// a Status: a code that says what went wrong, the role of the file it went
// wrong on, the operating system's error code where there is one, and a
// one-line message for the faults of a damaged file. It renders itself
// (StatusName, StatusText); messages never hold a file name, which the
// program adds as it was given. Nothing in the library ends the run.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tome/export.h>

namespace tome {

// The values are fixed, as the codes of a file format are: programs built on
// the shared library keep the numbers they were built with. A new code takes
// the next free number at the end, never a place in the middle; a test pins
// every value, and the C interface maps them onto its own TOME_* codes.
enum class StatusCode {
    Ok = 0,
    OpenFailed = 1,     // a file could not be opened or created
    ReadFailed = 2,     // a read, a move or a size query of a file failed
    WriteFailed = 3,    // a write, flush, move, position query or close of an output failed
    TooLarge = 4,       // the input does not fit what the format can hold
    NameClash = 5,      // an input and an output are the same file
    Busy = 6,           // another run holds an intermediate file
    NotHelpFile = 7,    // not a compressed help file at all
    BadHeader = 8,      // a header that no writer produces
    BadTable = 9,       // a block table that disagrees with the length words or itself
    Truncated = 10,     // the file ends before what its header and table promise
    TrailingData = 11,  // bytes after the last block
    BadBlock = 12,      // a block that does not expand to its size within its bits
    BadChecksum = 13,   // a block, or the whole expanded file, that does not match its checksum
    BadIndex = 14,      // a format record or chapter records that cannot be right
    BadRange = 15,      // a read outside the indexed help file, or a chapter that does not exist
    OutOfMemory = 16,   // the heap could not supply a buffer
    InvalidArgument = 17,
    EncoderFault = 18,  // a block the encoder wrote does not decode back: a fault of the library
};

// The file a failure belongs to, as the phases name them.
enum class FileRole {
    None,
    Input,      // the file the caller reads: a plain text, or a compressed help file
    TextFile,   // the packer's text file (".HLC")
    IndexFile,  // the indexed help file (".HLX", or the unpacker's temporary ".HLC")
    Output,     // the file the caller asked for
};

struct Status {
    StatusCode code = StatusCode::Ok;
    std::string message;  // one line, no line end; may be empty
    FileRole file = FileRole::None;
    int systemError = 0;  // errno, or 0

    bool Ok() const { return code == StatusCode::Ok; }
};

inline Status MakeStatus(StatusCode code, FileRole file, int systemError = 0, std::string message = {}) {
    return Status{code, std::move(message), file, systemError};
}

// A fixed name of the code ("ok", "read failed", "corrupt block", ...).
TOME_API const char* StatusName(StatusCode code);

// The status in words: one line without a line end, and without a file name
// (the library does not know what its caller calls a file). Its message when
// it has one; else the operating system's words for its error ("No such
// file or directory"); else a sentence for its code ("Corrupt block").
TOME_API std::string StatusText(const Status& status);

// Whether the status is a failure of the file itself to open or to read,
// with nothing to say beyond the operating system's error. Such a line names
// the file; every other status is about what the file holds.
TOME_API bool NamesFile(const Status& status);

// The status as a line about the file the caller calls fileName: "Cannot
// open NAME: why" or "Cannot read NAME: why" where NamesFile(status), else
// StatusText(status) (as it is for an empty fileName). A caller that shows
// which file a line is about puts "NAME: " in front of the second kind only.
TOME_API std::string StatusText(const Status& status, std::string_view fileName);

}  // namespace tome
