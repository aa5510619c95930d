// The caller's input read from its start, the memory spools, and the names
// of their failures.
#include "api/descriptor_work.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/descriptor_io.h"

namespace tome {

// Duplicates the caller's descriptor, spools bytes in anonymous memory files, copies them out in
// pieces, and turns errno values into statuses. The constructors return no failure: they leave fd
// or handle at -1, which a caller must test before use. InputFromStart moves a position it shares
// with the caller, while the copying functions read at offsets they count themselves and leave the
// position alone. PipeSignalHeld brackets a whole call: its constructor blocks the signal, Took
// must see the call's status, and only then may the destructor run.
InputFromStart::InputFromStart(int callerFd) {
    fd = fcntl(callerFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return;
    }
    callerPosition = lseek(fd, 0, SEEK_CUR);
    seekable = callerPosition >= 0;
    if (seekable && lseek(fd, 0, SEEK_SET) < 0) seekable = false;
}

InputFromStart::~InputFromStart() {
    // The position goes back before the close, since the seek needs fd.
    PutBack();
    if (fd >= 0) close(fd);
}

// The descriptors share one position with the caller's: it is put back.
void InputFromStart::PutBack() {
    if (fd >= 0 && seekable) lseek(fd, callerPosition, SEEK_SET);
    // Clearing the flag makes a second call do nothing. Otherwise the destructor would seek again
    // after an early PutBack and move a shared position back over output written in between.
    // Rewind does nothing from here on, too.
    seekable = false;
}

int InputFromStart::Rewind() const {
    if (!seekable) return 0;
    return lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
}

int InputFromStart::Another() const {
    // The duplicate shares its file position with fd, so two readers that use that position move
    // each other.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A failed creation leaves handle at -1 and the cause in errno, which the caller must read before
// another call changes it.
MemoryFile::MemoryFile() : handle(memfd_create("tome", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    Release();
}

void MemoryFile::Release() {
    if (handle >= 0) close(handle);
    // Without the -1 a later Release, such as the destructor's, would close a number that may by
    // then belong to another file.
    handle = -1;
}

Status OutOfMemory() {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM, "Out of memory");
}

Status NoMemoryFile(int error, const char* what) {
    const StatusCode code = error == ENOMEM  ? StatusCode::OutOfMemory
                            : error == EFBIG ? StatusCode::WriteFailed
                                             : StatusCode::OpenFailed;
    std::string message = what;
    if (error == EFBIG)
        return MakeStatus(code, FileRole::None, error, message + ": it passes the file-size limit");
    // An error of 0 has no system text to add, so the message stays as what was passed in.
    if (error > 0) message += std::string(": ") + std::strerror(error);
    return MakeStatus(code, FileRole::None, error, message);
}

namespace {

// Memory files count against the file-size limit (ulimit -f) like any
// other file: a write stops at the limit and the next fails, whatever memory
// is left. One of them at the limit is that failure.
bool AtFileSizeLimit(std::initializer_list<int> handles) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    for (int handle : handles) {
        struct stat info;
        // With a limit of 1048576 bytes, a spool of 1048576 counts as stopped and one of 1048575
        // does not. Handles of -1 are passed over.
        if (handle >= 0 && fstat(handle, &info) == 0 && static_cast<rlim_t>(info.st_size) >= limit.rlim_cur)
            return true;
    }
    return false;
}

// Hands what fd holds, from its start, to onPiece in pieces.
template <typename Sink>
Status ForEachPiece(int fd, FileRole role, Sink&& onPiece) {
    uint8_t piece[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, piece, sizeof piece, at);
        // An interrupted read moved nothing, so it is repeated at the same offset.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return MakeStatus(StatusCode::ReadFailed, role, errno);
        if (got == 0) return {};
        if (Status status = onPiece(piece, static_cast<size_t>(got)); !status.Ok()) return status;
        // A short read is no end: the offset grows by what came, and only a read of 0 bytes ends
        // the loop.
        at += got;
    }
}

}  // namespace

Status Intermediate(Status status, std::initializer_list<int> handles) {
    if (status.Ok() || status.file == FileRole::Input || status.file == FileRole::Output) return status;
    if (status.code == StatusCode::TooLarge || status.code == StatusCode::EncoderFault) return status;
    // The order of the tests matters: memory already named as the cause keeps its plain message,
    // even when a spool also stands at the file-size limit.
    if (status.code == StatusCode::OutOfMemory) return OutOfMemory();
    if (status.systemError == EFBIG || AtFileSizeLimit(handles)) {
        return MakeStatus(StatusCode::WriteFailed, FileRole::None, EFBIG,
                          "Cannot hold the intermediate files: they pass the file-size limit");
    }
    std::string why = status.systemError > 0 ? std::strerror(status.systemError) : "memory ran out";
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, status.systemError,
                      "Cannot hold the intermediate files in memory: " + why);
}

Status CopyFromStart(int fd, int outFd, FileRole role) {
    return ForEachPiece(fd, role, [&](const uint8_t* data, size_t count) {
        if (int error = WriteAll(outFd, data, count))
            return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
        return Status{};
    });
}

namespace {

template <typename Bytes>
Status ReadInto(int fd, Bytes& bytes, FileRole role) {
    // Old contents are dropped first; after a failed read, bytes holds the pieces that came before
    // it.
    bytes.clear();
    return ForEachPiece(fd, role, [&](const uint8_t* data, size_t count) {
        bytes.insert(bytes.end(), data, data + count);
        return Status{};
    });
}

}  // namespace

Status ReadFromStart(int fd, std::vector<uint8_t>& bytes, FileRole role) {
    return ReadInto(fd, bytes, role);
}

Status ReadFromStart(int fd, std::string& bytes, FileRole role) {
    return ReadInto(fd, bytes, role);
}

PipeSignalHeld::PipeSignalHeld() {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pending;
    // Asked after the block, so a SIGPIPE that arrives before this test counts as an earlier one
    // and is left pending.
    pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

PipeSignalHeld::~PipeSignalHeld() {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Status PipeSignalHeld::Took(Status status) {
    sigset_t pending;
    if (status.systemError == EPIPE && !pendingBefore && sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        // A zero timeout makes sigtimedwait return at once instead of waiting. One take is enough
        // for several failed writes on this thread, as a pending standard signal is not queued
        // twice.
        const struct timespec now {};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    return status;
}

}  // namespace tome
