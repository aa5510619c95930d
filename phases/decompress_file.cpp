// DecompressFile: the expansion phase on named files. Opens the input and
// holds the output, has the expansion core expand the container, then
// closes what it opened, checked.
#include <unistd.h>

#include <cerrno>

#include "io/runtime_files.h"
#include "phases/expand_container.h"

namespace tome {

Status DecompressFile(const std::string& inName, const std::string& outName, HeldFile& held, unsigned threads,
                      const ProgressFn& onBlocks, uint64_t* expandedSize) {
    if (expandedSize != nullptr) *expandedSize = 0;
    RuntimeFile in;
    OpenFileForRead(in, inName);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, error);
    if (int error = HoldFile(held, outName)) {
        return MakeStatus(error == EWOULDBLOCK ? StatusCode::Busy : StatusCode::OpenFailed, FileRole::Output,
                          error);
    }
    if (int error = TruncateHeldFile(held))
        return MakeStatus(StatusCode::OpenFailed, FileRole::Output, error);

    // The bytes go through a descriptor of their own, whose checked close
    // reports what the file system could not write back; the held one
    // stays open with the lock.
    RuntimeFile out;
    out.handle = DuplicateHeldFile(held);
    if (out.handle < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Output, errno);
    Status status = ExpandContainer(in.handle, out.handle, threads, onBlocks, expandedSize);
    if (!status.Ok()) return status;

    CloseFile(out);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
    CloseFile(in);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::ReadFailed, FileRole::Input, error);
    return {};
}

}  // namespace tome
