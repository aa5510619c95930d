// Output destinations of pack and unpack: which kind of file the name is,
// the temporary file beside a regular destination, and the final rename that
// never replaces a file the user did not allow to be replaced.
#include "tome/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tome::cli {

namespace {

constexpr int MaxLinksFollowed = 40;  // as the kernel's own limit

// The temporary file to remove if the run is interrupted; empty when none.
// A plain buffer, since the signal handler may only read it.
char pendingTemp[PATH_MAX] = {};

void SetPendingTemp(const std::string& path) {
    if (path.size() < sizeof pendingTemp) {
        std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
    } else {
        pendingTemp[0] = 0;
    }
}

extern "C" void RemoveTempAndExit(int signalNumber) {
    if (pendingTemp[0] != 0) unlink(pendingTemp);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Owner, permission bits and times of the input, or the usual mode of a new
// file. The owner goes first: changing it may clear permission bits.
void CopyAttributes(int handle, const struct stat* inputInfo) {
    if (inputInfo == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(handle, 0666 & ~mask);
        return;
    }
    // Not every user may give a file away; the group alone may still do.
    if (fchown(handle, inputInfo->st_uid, inputInfo->st_gid) != 0) {
        [[maybe_unused]] int ignored = fchown(handle, static_cast<uid_t>(-1), inputInfo->st_gid);
    }
    fchmod(handle, inputInfo->st_mode & 0777);
    const struct timespec times[2] = {inputInfo->st_atim, inputInfo->st_mtim};
    futimens(handle, times);
}

// rename that fails with EEXIST instead of replacing an existing file, where
// the file system allows it; otherwise a hard link and an unlink, which
// cannot replace either.
int RenameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

}  // namespace

OutputTarget::~OutputTarget() {
    AbandonOutput(*this);
    if (handle >= 0 && handle != STDOUT_FILENO) close(handle);
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < MaxLinksFollowed; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return current;
        target.resize(static_cast<size_t>(length));
        current = target.starts_with('/') ? target : DirectoryOf(current) + "/" + target;
    }
    return current;
}

bool OpenOutput(const OutputRequest& request, OutputTarget& target, std::string& error) {
    constexpr const char* TerminalRefusal = "compressed data not written to a terminal (use -f to force)";
    if (request.path == "-") {
        if (request.compressed && !request.force && isatty(STDOUT_FILENO) == 1) {
            error = TerminalRefusal;
            return false;
        }
        target.shown = "standard output";
        target.handle = STDOUT_FILENO;
        target.inPlace = true;
        return true;
    }
    target.shown = request.path;
    const std::string destination = FollowLinks(request.path);
    struct stat info;
    if (stat(destination.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = request.path + ": Is a directory";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device or a FIFO: written through, as a shell redirection
            // would; replacing it by a file would destroy it.
            target.handle = open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (target.handle < 0) {
                error = SystemError("Cannot open " + request.path);
                return false;
            }
            if (request.compressed && !request.force && isatty(target.handle) == 1) {
                error = TerminalRefusal;
                return false;
            }
            target.inPlace = true;
            return true;
        }
        if (!request.force) {
            error = request.path + " already exists; not overwritten (use -f to overwrite)";
            return false;
        }
        target.replace = true;
    } else if (errno != ENOENT) {
        error = SystemError("Cannot write " + request.path);
        return false;
    }
    target.regular = true;
    target.finalPath = destination;
    std::string temp = DirectoryOf(destination) + "/.tome-XXXXXX";
    target.handle = mkostemp(temp.data(), O_CLOEXEC);
    if (target.handle < 0) {
        error = SystemError("Cannot create " + request.path);
        return false;
    }
    target.tempPath = temp;
    SetPendingTemp(temp);
    return true;
}

bool CommitOutput(OutputTarget& target, const struct stat* inputInfo, std::string& error) {
    if (target.inPlace) {
        if (target.handle == STDOUT_FILENO) return true;
        const int handle = target.handle;
        target.handle = -1;
        if (close(handle) != 0) {
            error = SystemError("Error writing " + target.shown);
            return false;
        }
        return true;
    }
    CopyAttributes(target.handle, inputInfo);
    const int handle = target.handle;
    target.handle = -1;
    if (close(handle) != 0) {
        error = SystemError("Error writing " + target.shown);
        return false;
    }
    const int moved = target.replace ? rename(target.tempPath.c_str(), target.finalPath.c_str())
                                     : RenameNoReplace(target.tempPath.c_str(), target.finalPath.c_str());
    if (moved != 0) {
        error = errno == EEXIST ? target.shown + " already exists; not overwritten (use -f to overwrite)"
                                : SystemError("Cannot put " + target.shown + " in place");
        return false;
    }
    target.tempPath.clear();
    pendingTemp[0] = 0;
    return true;
}

void AbandonOutput(OutputTarget& target) {
    if (target.tempPath.empty()) return;
    unlink(target.tempPath.c_str());
    target.tempPath.clear();
    pendingTemp[0] = 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameFile(int handle, const std::string& path) {
    struct stat sa, sb;
    if (fstat(handle, &sa) != 0 || stat(path.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void InstallInterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndExit;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace tome::cli
