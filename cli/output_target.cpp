// Output destinations of pack and unpack: which kind of file the name is,
// the unnamed (or temporary) file in the destination's folder, and the final
// link or rename that never replaces a name the user did not allow to be
// replaced, nor follows a symbolic link there.
#include "cli/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace tome::cli {

namespace {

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

// A new temporary name in folder: ".tome-" and six random letters.
std::string TemporaryName(const std::string& folder) {
    constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long mixed =
            static_cast<unsigned long>(getpid()) * 2654435761u ^ static_cast<unsigned long>(time(nullptr));
        for (size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(mixed >> (5 * i));
    }
    std::string name = folder + "/.tome-";
    for (unsigned char byte : random)
        name.push_back(Letters[byte % (sizeof Letters - 1)]);
    return name;
}

// Gives the complete unnamed file a name. A new name is linked at once,
// which fails if anything (a file, a link) took the name meanwhile; a name
// to replace gets a temporary name first and is then renamed over, so that
// the name never stands for a partial file.
bool LinkUnnamed(OutputTarget& target, std::string& error) {
    const std::string self = "/proc/self/fd/" + std::to_string(target.handle);
    if (!target.replace) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        error = errno == EEXIST ? target.shown + " already exists; not overwritten (use -f to overwrite)"
                                : SystemError("Cannot put " + target.shown + " in place");
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TemporaryName(DirectoryOf(target.finalPath));
        SetPendingTemp(temp);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            target.tempPath = temp;
            return true;
        }
        pendingTemp[0] = 0;
        if (errno != EEXIST) break;
    }
    error = SystemError("Cannot put " + target.shown + " in place");
    return false;
}

}  // namespace

OutputTarget::~OutputTarget() {
    AbandonOutput(*this);
    if (handle >= 0 && handle != STDOUT_FILENO) close(handle);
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
    // The name itself is looked at, never what a symbolic link there leads
    // to: in a folder that others may write (/tmp), a link planted at the
    // name would otherwise choose where the bytes go.
    struct stat info;
    if (lstat(request.path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = request.path + ": Is a directory";
            return false;
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            // A device or a FIFO named directly: written through, as a
            // shell redirection would; replacing it by a file would destroy
            // it. O_NOFOLLOW: a link put there since is not followed either.
            target.handle = open(request.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
            struct stat opened;
            if (target.handle >= 0 && (fstat(target.handle, &opened) != 0 || S_ISREG(opened.st_mode))) {
                errno = EAGAIN;  // swapped for a file since it was looked at
                close(target.handle);
                target.handle = -1;
            }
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
        // A file, or a symbolic link (dangling or not): an existing name.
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
    target.finalPath = request.path;
    // An unnamed file needs no removal whatever ends the run, a signal that
    // cannot be caught included; it is given a name through /proc. It is
    // open for reading too, as the named one is, so that a writer can read
    // back what it wrote before the file is put in place.
    const std::string folder = DirectoryOf(request.path);
    if (access("/proc/self/fd", X_OK) == 0) {
        target.handle = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (target.handle >= 0) {
            target.unnamed = true;
            return true;
        }
    }
    std::string temp = folder + "/.tome-XXXXXX";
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
    if (target.unnamed && !LinkUnnamed(target, error)) return false;
    const int handle = target.handle;
    target.handle = -1;
    if (close(handle) != 0) {
        error = SystemError("Error writing " + target.shown);
        if (target.unnamed && target.tempPath.empty())
            unlink(target.finalPath.c_str());  // it was linked there
        return false;
    }
    if (target.unnamed && target.tempPath.empty()) return true;  // linked at its name: done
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
    sigfillset(&action.sa_mask);  // one removal at a time
    // Every signal whose default ends the process; SIGKILL and SIGSTOP
    // cannot be caught, which the unnamed file covers.
    std::vector<int> ending = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                               SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                               SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        ending.push_back(realTime);
    for (int signalNumber : ending) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored, and one
        // that a handler of the runtime's own already takes (a sanitizer's
        // report of a fault) stays with it.
        if (sigaction(signalNumber, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
    // Past the file-size limit a write fails (EFBIG) and the run says so,
    // instead of the signal ending it.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tome::cli
