// Intermediate files held for a whole run: opened under their name without
// following a symbolic link, locked exclusively before anything changes them,
// and kept locked until the run is done, so that two runs that meet on one
// name never write into each other's files. Each call returns 0 or the errno
// value of its failure (the io layer's convention, io/descriptor_io.h).
#pragma once

#include <string>

namespace tome {

// An intermediate file (".HLC", ".HLX", the unpacker's temporary file) that a
// run holds. handle carries the lock: an exclusive flock, taken without
// waiting, that lasts until the record goes (descriptors duplicated from
// handle share it). The lock is advisory: it keeps out the other runs of
// these programs, which all take it, not other tools.
//
// The protocol that makes the lock mean "this name is mine": a run takes the
// lock, then checks that the name still leads to the locked file (another run
// may have deleted it meanwhile), and only then truncates it. A run deletes
// its intermediate files only while it still holds them. So while a run holds
// a file, the name leads to that file and to no other run's.
struct HeldFile {
    int handle = -1;       // open for writing; -1 when nothing is held
    bool created = false;  // the name did not exist before the run made it

    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();  // closes handle, which gives the lock back
};

// Opens name for writing, creating it when it is missing, never through a
// symbolic link; takes the lock without waiting and makes sure the name still
// leads to the locked file. Nothing is truncated. Returns 0, or the errno:
// EWOULDBLOCK when another run holds the file, ELOOP for a symbolic link,
// EINVAL for anything but a regular file, or whatever open reported.
int HoldFile(HeldFile& held, const std::string& name);

// Cuts the held file to length 0 and moves its position to the start.
// Returns 0 or the errno.
int TruncateHeldFile(HeldFile& held);

// A second descriptor on the held file (close-on-exec), sharing its lock and
// position; -1 with errno set on failure. Closing it keeps the lock.
int DuplicateHeldFile(const HeldFile& held);

// Gives the file back: closes the descriptor, which ends the lock. The
// destructor does the same.
void ReleaseHeldFile(HeldFile& held);

}  // namespace tome
