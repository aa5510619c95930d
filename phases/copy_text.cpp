// Copy of the text of an indexed help file. The format record (27 bytes at
// offset 0, the layout of an index record) tells in its textOffset where the
// text begins; the index before it is skipped, and the lines after it go
// through the line copy (line_copy.h), on large buffers.
#include "phases/copy_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "format/container_format.h"
#include "format/help_format.h"
#include "io/descriptor_io.h"
#include "phases/line_copy.h"

namespace tome {

namespace {

// What a stream keeps of its front, so that a text offset inside it (the
// usual case: the index is small) is reached without reading twice.
constexpr size_t FrontPiece = 1 << 16;

// The line copy's buffer-full.
constexpr size_t CopyBufferSize = 512 * 1024;
// Texts below this are converted on the calling thread (measured: a 1 MB
// text copies faster on one thread than on several).
constexpr uint64_t MinThreadedCopySize = 4 * CopyBufferSize;
// Their buffer-full: small enough to stay in the cache and to cost few page
// faults when it is first touched (measured: a 1 MB text unpacks in 0.94 of
// the time it takes with the large buffer-full).
constexpr size_t SmallCopyBufferSize = 64 * 1024;

Status Failed(StatusCode code, FileRole file, int systemError = 0) {
    return MakeStatus(code, file, systemError);
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// The copy from in, read from its start, to out. The format record's
// textOffset says where the text begins: a file that can move goes there at
// once; a stream keeps what it has read and reads past the rest. A file of 1
// to 26 bytes fills only the front of the record (the rest stays 0), an
// empty one has no record at all. Only textOffset is used; the record's
// name is not compared. A text offset past the end leaves nothing to copy.
Status CopyFrom(int in, int out, bool stream, size_t bufferSize, unsigned threads) {
    std::string front(stream ? FrontPiece : RecordSize, '\0');
    size_t got = 0;
    if (int error = ReadUpTo(in, front.data(), front.size(), got))
        return Failed(StatusCode::ReadFailed, FileRole::Input, error);
    if (got == 0) return Failed(StatusCode::ReadFailed, FileRole::Input);
    front.resize(got);
    uint8_t formatRecord[RecordSize] = {};
    std::memcpy(formatRecord, front.data(), std::min(front.size(), RecordSize));
    const uint32_t textOffset = LoadLe32(formatRecord + RecordTextOffsetAt);

    std::string_view already;
    if (!stream) {
        if (lseek(in, static_cast<off_t>(textOffset), SEEK_SET) < 0)
            return Failed(StatusCode::ReadFailed, FileRole::Input, errno);
    } else if (textOffset <= front.size()) {
        already = std::string_view(front).substr(textOffset);
    } else {
        for (uint64_t left = textOffset - front.size(); left > 0;) {
            size_t skipped = 0;
            if (int error = ReadUpTo(in, front.data(), std::min<uint64_t>(left, front.size()), skipped))
                return Failed(StatusCode::ReadFailed, FileRole::Input, error);
            if (skipped == 0) break;
            left -= skipped;
        }
    }
    return CopyLines(in, out, already, bufferSize, threads);
}

}  // namespace

Status CopyHelpText(const std::string& indexedName, const std::string& outName, int64_t expectedSize,
                    unsigned threads) {
    FileDescriptor input{open(indexedName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (input.fd < 0) return Failed(StatusCode::OpenFailed, FileRole::Input, errno);
    if (expectedSize >= 0) {
        struct stat info;
        if (fstat(input.fd, &info) != 0) return Failed(StatusCode::ReadFailed, FileRole::Input, errno);
        if (info.st_size != expectedSize) return Failed(StatusCode::ReadFailed, FileRole::Input);
    }
    // A text of a few buffer-fulls is converted before helpers would start.
    struct stat info;
    const bool small =
        fstat(input.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < MinThreadedCopySize;
    if (threads == 0) {
        threads = small ? 1 : std::thread::hardware_concurrency();
        if (threads == 0) threads = 1;
    }
    FileDescriptor output{open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (output.fd < 0) return Failed(StatusCode::OpenFailed, FileRole::Output, errno);
    const size_t bufferSize = small ? SmallCopyBufferSize : CopyBufferSize;
    if (Status status = CopyFrom(input.fd, output.fd, false, bufferSize, threads); !status.Ok())
        return status;
    // The output's close is where a delayed write error shows.
    if (close(std::exchange(output.fd, -1)) != 0)
        return Failed(StatusCode::WriteFailed, FileRole::Output, errno);
    return {};
}

// inFd is closed on every way out, an early stop and an exception included:
// a writer at the other end of a pipe then sees its next write fail instead
// of waiting for a reader that is gone.
Status CopyHelpTextStream(int inFd, int outFd) {
    FileDescriptor input{inFd};
    return CopyFrom(input.fd, outFd, true, CopyBufferSize, 1);
}

}  // namespace tome
