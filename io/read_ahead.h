// A read-ahead for a buffered file read from front to back: the record's
// fills are served from one large read instead of a system call (and a
// position query) per buffer-full, with the bytes, the end of the file and
// the failures that the record's own fills would have met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/buffered_file.h"

namespace tome {

// Bytes read from the file and not yet handed to the record: data[begin, end)
// lies at the file offset position. Once a read has failed or found the end,
// no further read is made; what the record asks for after the bytes held is
// then that failure or that end. A stream (a pipe, a terminal) is read as the
// record's fills read it: until the fill is whole or the writer is gone.
struct ReadAhead {
    std::vector<uint8_t> data;  // the area of the large reads
    size_t begin = 0;           // next byte to hand over
    size_t end = 0;             // bytes held end here
    uint64_t position = 0;      // file offset of data[begin]
    bool stream = false;        // the file has no position
    bool stopped = false;       // a read failed or found the end: no more reads
    int16_t error = BufOk;      // the failed read's code, or BufOk at the end of the file
};

// Size of the large reads: enough to make the system calls rare, small next
// to the memory a run takes anyway.
constexpr size_t ReadAheadSize = 256 * 1024;

// Hands file's fills to ahead from the record's current read position on
// (the record must hold no unread bytes: just opened, or at the end of a
// buffer-full). Returns the position query's code; on failure nothing is
// attached. A record with a read-ahead is read forward only: BufSeekRead
// detaches it first and puts the descriptor back at the record's position.
// ahead must outlive the attachment; BufOpen and BufClose end it.
int16_t AttachReadAhead(BufferedFile& file, ReadAhead& ahead);

// The record's fill when a read-ahead is attached; called by BufFill.
int16_t FillFromReadAhead(BufferedFile& file);

// Ends the attachment and moves the descriptor back to the first byte that
// the record has not taken from the read-ahead. Returns the move's code.
int16_t DetachReadAhead(BufferedFile& file);

// Attaches for the life of a scope and detaches at its end, on every way
// out: the record never keeps a read-ahead that has gone.
struct ScopedReadAhead {
    ScopedReadAhead(BufferedFile& attachedFile, ReadAhead& ahead)
        : file(attachedFile), attached(AttachReadAhead(attachedFile, ahead) == BufOk) {}
    ~ScopedReadAhead() {
        if (attached) DetachReadAhead(file);
    }
    ScopedReadAhead(const ScopedReadAhead&) = delete;
    ScopedReadAhead& operator=(const ScopedReadAhead&) = delete;
    BufferedFile& file;
    bool attached;  // else the record's own fills meet what the attachment could not
};

}  // namespace tome
