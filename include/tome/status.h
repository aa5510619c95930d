// The one status type of the library. Every operation that can fail returns
// a Status: a code that says what went wrong, the role of the file it went
// wrong on, the operating system's error code where there is one, and a
// one-line message for the faults of a damaged file. The programs turn it
// into their own words and exit codes; nothing in the library ends the run.
#pragma once

#include <string>
#include <utility>

#include <tome/export.h>

namespace tome {

enum class StatusCode {
    Ok,
    OpenFailed,    // a file could not be opened or created
    ReadFailed,    // a read, a move or a size query of a file failed
    WriteFailed,   // a write, flush, move, position query or close of an output failed
    TooLarge,      // the input does not fit what the format can hold
    NameClash,     // an input and an output are the same file
    Busy,          // another run holds an intermediate file
    NotHelpFile,   // not a compressed help file at all
    BadHeader,     // a header that no writer produces
    BadTable,      // a block table that disagrees with the length words or itself
    Truncated,     // the file ends before what its header and table promise
    TrailingData,  // bytes after the last block
    BadBlock,      // a block that does not expand to its size within its bits
    BadChecksum,   // a block, or the whole expanded file, that does not match its checksum
    BadIndex,      // a format record or chapter records that cannot be right
    BadRange,      // a read outside the indexed help file, or a chapter that does not exist
    OutOfMemory,   // the heap could not supply a buffer
    InvalidArgument,
    EncoderFault,  // a block the encoder wrote does not decode back: a fault of the library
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

}  // namespace tome
