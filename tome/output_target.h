// Where `tome pack` and `tome unpack` put their result. A regular file (or a
// name that does not exist yet) is written under a temporary name beside it
// and renamed into place once complete, so a failed run leaves no partial
// file; a device, a FIFO and standard output are written in place; a
// symbolic link is followed, so its target gets the bytes and the link stays.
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
    std::string finalPath;  // a regular destination, symbolic links resolved
    std::string tempPath;   // the temporary name beside it while writing
    bool replace = false;   // the run may replace an existing finalPath

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget();  // an uncommitted temporary file is removed
};

// The path with its symbolic links followed, as far as they lead; a link
// whose target does not exist gives that target's path.
std::string FollowLinks(const std::string& path);

// Checks the request and opens the destination. A message (without the
// "tome: " prefix) explains a refusal: an existing file without force, a
// directory, a terminal for compressed bytes.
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
// when the run is interrupted (SIGINT, SIGTERM, SIGHUP).
void InstallInterruptCleanup();

}  // namespace tome::cli
