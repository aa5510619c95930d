// The runtime file layer on POSIX calls and the names of the files that a
// run writes beside its input.
#include "io/runtime_files.h"

#include "io/descriptor_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tome {

namespace {

// The one pending error of the runtime file layer, one per thread: the
// phases run on the thread that called them.
thread_local int pendingError = 0;

void RecordError(int code) {
    // A code of 0 is stored as EIO, since TakePendingError's 0 means that nothing failed.
    pendingError = code != 0 ? code : EIO;
}

}  // namespace

int TakePendingError() {
    int code = pendingError;
    pendingError = 0;
    return code;
}

std::string BaseName(std::string_view path) {
    size_t nameStart = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        // After a trailing separator nameStart equals path.size(), for which substr gives an empty
        // name and does not throw.
        if (path[i] == '\\' || path[i] == ':' || path[i] == '/') nameStart = i + 1;
    }
    std::string_view name = path.substr(nameStart);
    // Only the name part is searched, so dots in directories stay. Without a dot, find gives npos
    // and the whole name is kept; "dir/.rc" gives "dir/".
    name = name.substr(0, name.find('.'));
    if (name.size() > 8) name = name.substr(0, 8);
    std::string result(path.substr(0, nameStart));
    result += name;
    return result;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its target count as the same file.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

RuntimeFile::~RuntimeFile() {
    if (handle >= 0) close(handle);
}

void OpenFileForRead(RuntimeFile& file, const std::string& name) {
    // The old handle is overwritten without being closed, so file must not hold an open descriptor
    // here.
    file.handle = RetryOnInterrupt([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC); });
    if (file.handle < 0) RecordError(errno);
}

void CreateFileForWrite(RuntimeFile& file, const std::string& name) {
    // O_TRUNC empties an existing file at this call, before anything is written.
    file.handle =
        RetryOnInterrupt([&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (file.handle < 0) RecordError(errno);
}

size_t ReadFileBlock(RuntimeFile& file, void* data, size_t count) {
    size_t got = 0;
    // The count alone does not tell the end of the file from a failed read; the pending error
    // does.
    if (int error = ReadUpTo(file.handle, data, count, got)) RecordError(error);
    return got;
}

void WriteFileBlock(RuntimeFile& file, const void* data, size_t count) {
    if (int error = WriteAll(file.handle, data, count)) RecordError(error);
}

int64_t FilePosition(RuntimeFile& file) {
    // A move by 0 from the current position only queries it; a pipe fails here with ESPIPE.
    off_t pos = lseek(file.handle, 0, SEEK_CUR);
    if (pos < 0) RecordError(errno);
    return pos;
}

int64_t FileSize(RuntimeFile& file) {
    struct stat st;
    if (fstat(file.handle, &st) != 0) {
        RecordError(errno);
        return -1;
    }
    return st.st_size;
}

void SeekFile(RuntimeFile& file, int64_t position) {
    if (lseek(file.handle, static_cast<off_t>(position), SEEK_SET) < 0) RecordError(errno);
}

void CloseFile(RuntimeFile& file) {
    if (file.handle < 0) return;
    if (close(file.handle) != 0) RecordError(errno);
    // Cleared even when close failed, so that the destructor does not close the same number again,
    // which another file may have by then.
    file.handle = -1;
}

bool DeleteFile(const std::string& name) {
    return unlink(name.c_str()) == 0;
}

}  // namespace tome
