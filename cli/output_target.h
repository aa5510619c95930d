// Where `tome pack` and `tome unpack` put their result. A regular file (or a
// name that does not exist yet) is written as an unnamed file in the same
// folder (a temporary name where the file system has no unnamed files) and
// linked into place once complete, so a failed run leaves no partial file;
// a device, a FIFO and standard output named directly are written in place.
// A symbolic link at the name is never followed: it is an existing name,
// replaced itself (its target untouched) with -f only.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tome::cli {

struct OutputRequest {
    std::string path;         // "-" for standard output
    bool force = false;       // replace an existing regular file
    bool compressed = false;  // refuse a terminal as standard output unless forced
};

struct OutputTarget {
    std::string shown;      // what messages call it ("standard output", or the path)
    int handle = -1;        // where the bytes go
    bool inPlace = false;   // written straight to its destination
    bool regular = false;   // the destination is (or will be) a regular file
    std::string finalPath;  // a regular destination: the name as given
    bool unnamed = false;   // handle is an unnamed file (O_TMPFILE), linked in at the commit
    std::string tempPath;   // the temporary name beside it while it has one
    bool replace = false;   // the run may replace what is at finalPath (a file or a link)

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget();  // an uncommitted temporary file is removed
};

// Checks the request and opens the destination. A message (without the
// "tome: " prefix) explains a refusal: an existing name (a symbolic link
// included) without force, a directory, a terminal for compressed bytes.
bool OpenOutput(const OutputRequest& request, OutputTarget& target, std::string& error);

// Puts a regular destination in place: the permission bits, owner and times
// of the input (inputInfo, when the input was a file) or the usual mode for
// a new file, then the rename. Nothing to do for an in-place destination.
bool CommitOutput(OutputTarget& target, const struct stat* inputInfo, std::string& error);

// Removes the temporary file of an output that is not to be kept.
void AbandonOutput(OutputTarget& target);

// True when a and b name one existing file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);
bool SameFile(int handle, const std::string& path);

// Removes the pending temporary file and ends the process with the signal
// when a signal would end the run (every one whose default is to end the
// process, except those the caller ignores). SIGXFSZ is ignored instead,
// so that a write past the file-size limit fails with its own error.
void InstallInterruptCleanup();

}  // namespace tome::cli
