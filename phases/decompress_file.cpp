// DecompressFile: the expansion phase on named files. Opens the two files,
// has the expansion core expand the container, then closes them checked.
#include <string_view>

#include "io/runtime_files.h"
#include "phases/expand_container.h"

namespace tome {

Status DecompressFile(const std::string& inName, const std::string& outName, unsigned threads,
                      const ProgressFn& onBlock) {
    RuntimeFile in;
    OpenFileForRead(in, inName);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, error);
    RuntimeFile out;
    CreateFileForWrite(out, outName);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::OpenFailed, FileRole::Output, error);

    Status status = ExpandContainer(in.handle, out.handle, threads, onBlock);
    if (!status.Ok()) return status;

    CloseFile(out);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
    CloseFile(in);
    if (int error = TakePendingError()) return MakeStatus(StatusCode::ReadFailed, FileRole::Input, error);
    return {};
}

}  // namespace tome
