// Holding intermediate files: open without following links, an exclusive
// flock taken without waiting, and the check that the name still leads to
// the locked file.
#include "io/held_file.h"

#include "io/descriptor_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tome {

namespace {

// A run that locks a file another run has just deleted finds the name gone
// or leading elsewhere and starts again; each round means another run made
// progress, so a few rounds are plenty.
constexpr int MaxHoldAttempts = 16;

int OpenRetrying(const std::string& name, int flags) {
    return RetryOnInterrupt([&] { return open(name.c_str(), flags, 0666); });
}

}  // namespace

HeldFile::~HeldFile() {
    ReleaseHeldFile(*this);
}

void ReleaseHeldFile(HeldFile& held) {
    if (held.handle >= 0) close(held.handle);
    held.handle = -1;
    held.created = false;
}

int HoldFile(HeldFile& held, const std::string& name) {
    ReleaseHeldFile(held);
    // O_NONBLOCK only for the open: a FIFO in the way must not stall the run
    // until a reader comes; it is refused below like any other non-file.
    constexpr int Flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < MaxHoldAttempts; ++attempt) {
        bool created = false;
        int fd = OpenRetrying(name, Flags);
        if (fd < 0 && errno == ENOENT) {
            fd = OpenRetrying(name, Flags | O_CREAT | O_EXCL);
            if (fd < 0 && errno == EEXIST) continue;  // another run made it meanwhile
            created = fd >= 0;
        }
        if (fd < 0) return errno;

        struct stat opened;
        if (fstat(fd, &opened) != 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        if (!S_ISREG(opened.st_mode)) {
            close(fd);
            return EINVAL;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

        const int locked = RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); });
        // A file system without flock support cannot keep runs apart; the run
        // goes on as it would have without the lock rather than not at all.
        if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
            const int error = errno;
            close(fd);
            return error;
        }

        struct stat named;
        if (lstat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            close(fd);  // deleted or replaced before the lock was ours
            continue;
        }
        held.handle = fd;
        held.created = created;
        return 0;
    }
    return EWOULDBLOCK;
}

int TruncateHeldFile(HeldFile& held) {
    // A file that is already empty (the usual case: it was just created) is
    // left alone. Some file systems take a cut to length 0 as a sign that a
    // file is being replaced, and write all of its new bytes to disk at the
    // next close: wasted work for an intermediate file that is deleted unread
    // by anyone else.
    struct stat info;
    if (fstat(held.handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return lseek(held.handle, 0, SEEK_SET) < 0 ? errno : 0;
    if (RetryOnInterrupt([&] { return ftruncate(held.handle, 0); }) != 0) return errno;
    if (lseek(held.handle, 0, SEEK_SET) < 0) return errno;
    return 0;
}

int DuplicateHeldFile(const HeldFile& held) {
    return fcntl(held.handle, F_DUPFD_CLOEXEC, 0);
}

}  // namespace tome
