// `tome pack` and `tome unpack`: argument checks, the input brought into
// memory where it must be changed or read whole, the library's pack and
// unpack calls, and the result written to standard output or put in place of
// the output file in one rename, so a failed run leaves no partial file.
#include "tome/pack_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <tome/tome.h>

#include "tome/cli_support.h"
#include "tome/packing.h"

namespace tome::cli {

namespace {

constexpr uint16_t BlockUnit = 1024;

bool IsStream(const std::string& name) {
    return name == "-";
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The default output: the input's name without its last extension, then
// the new one ("notes.txt" gives "notes.HLZ"; a name with no extension, or
// a hidden file's leading dot, keeps the whole name).
std::string OutputName(const std::string& input, const char* extension) {
    const size_t slash = input.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.rfind('.');
    std::string stem = input;
    if (dot != std::string::npos && dot > nameStart) stem = input.substr(0, dot);
    return stem + extension;
}

// True when a and b name one file: the same inode, or, for a name that does
// not exist yet, the same path once the existing part is resolved.
bool NamesClash(const std::string& a, const std::string& b) {
    if (IsSameFile(a, b)) return true;
    std::error_code ea, eb;
    auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The temporary file beside path: path's own name cut so that, with the
// suffix that mkstemp fills in, it stays within the file name limit.
std::string TemporaryName(const std::string& path) {
    constexpr std::string_view Suffix = ".XXXXXX";
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t kept = std::min(path.size() - nameStart, size_t{NAME_MAX} - Suffix.size());
    return path.substr(0, nameStart + kept) + std::string(Suffix);
}

// Writes bytes to standard output, or to a temporary file beside path that
// then takes path's place.
bool PutResult(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (IsStream(path)) {
        WriteOutput(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return FinishOutput();
    }
    std::string temp = TemporaryName(path);
    int handle = mkstemp(temp.data());
    if (handle < 0) {
        PrintError(SystemError("Cannot create " + path));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(handle, 0666 & ~mask) == 0 && WriteAllTo(handle, bytes.data(), bytes.size()) == 0;
    ok = close(handle) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        PrintError(SystemError("Error writing " + path));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Checks that the output cannot be the input, and opens the input when it
// must be copied into memory: standard input, anything that is not a
// regular file, or a text whose line feeds are to end lines.
struct PreparedInput {
    int handle = -1;  // what the library reads
    MemoryFile memory;
    ~PreparedInput() {
        if (handle >= 0 && handle != memory.handle) close(handle);
    }
};

bool PrepareInput(const std::string& input, const std::string& output, bool lineFeedEnds,
                  PreparedInput& prepared) {
    if (!IsStream(input) && !IsStream(output) && NamesClash(input, output)) {
        PrintError(output + ": is the input file; it is not overwritten");
        return false;
    }
    int handle = STDIN_FILENO;
    if (!IsStream(input)) {
        handle = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0) {
            PrintError(SystemError("Cannot open " + input));
            return false;
        }
        struct stat info;
        if (fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
            close(handle);
            PrintError("Cannot open " + input + ": Is a directory");
            return false;
        }
        if (!lineFeedEnds && fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
            prepared.handle = handle;
            return true;
        }
    }
    std::string error;
    bool ok = prepared.memory.handle >= 0 && CopyIntoMemory(handle, prepared.memory, lineFeedEnds, error);
    if (handle != STDIN_FILENO) close(handle);
    if (!ok) {
        PrintError("Cannot read " + (IsStream(input) ? std::string("standard input") : input) + ": " +
                   (error.empty() ? std::strerror(errno) : error));
        return false;
    }
    if (lseek(prepared.memory.handle, 0, SEEK_SET) != 0) {
        PrintError(SystemError("Cannot read " + input));
        return false;
    }
    prepared.handle = prepared.memory.handle;
    return true;
}

bool ReadResult(const MemoryFile& file, std::vector<uint8_t>& bytes) {
    std::string error;
    if (ReadMemoryFile(file, bytes, error)) return true;
    PrintError("Cannot read the result from memory: " + error);
    return false;
}

std::string Shown(const std::string& name) {
    return IsStream(name) ? "standard input" : name;
}

// One line for a failed pack or unpack, naming the user's file it concerns.
void ReportFailure(const Status& status, const std::string& input, const std::string& output) {
    const std::string& name = status.file == FileRole::Output ? output : Shown(input);
    if (status.code == StatusCode::OutOfMemory) {
        PrintError(StatusText(status));
    } else {
        PrintError((IsStream(name) ? std::string("standard output") : name) + ": " + StatusText(status));
    }
}

}  // namespace

int RunPack(const PackOptions& options) {
    PackSettings settings;
    if (options.blockUnits != 0) settings.blockSize = static_cast<uint16_t>(options.blockUnits * BlockUnit);
    settings.threads = static_cast<unsigned>(options.jobs);
    std::string output = options.output;
    if (output.empty()) output = IsStream(options.input) ? "-" : OutputName(options.input, ".HLZ");

    PreparedInput input;
    if (!PrepareInput(options.input, output, options.lineFeedEnds, input)) return ExitFault;
    MemoryFile packed;
    if (packed.handle < 0) {
        PrintError(SystemError("Cannot create a memory file"));
        return ExitFault;
    }
    Status status = PackText(input.handle, packed.handle, settings);
    if (!status.Ok()) {
        ReportFailure(status, options.input, output);
        return ExitFault;
    }
    std::vector<uint8_t> bytes;
    if (!ReadResult(packed, bytes)) return ExitFault;
    return PutResult(output, bytes) ? ExitOk : ExitFault;
}

int RunUnpack(const UnpackOptions& options) {
    std::string output = options.output;
    if (output.empty()) output = IsStream(options.input) ? "-" : OutputName(options.input, ".HLP");

    PreparedInput input;
    if (!PrepareInput(options.input, output, false, input)) return ExitFault;
    // The reader's checks first, so that unpack diagnoses a file in the same
    // words as list and test do.
    {
        HelpReader reader;
        Status status = reader.OpenDescriptor(input.handle, Shown(options.input));
        if (!status.Ok()) {
            PrintError(Shown(options.input) + ": " + StatusText(status));
            return ExitFault;
        }
    }
    MemoryFile text;
    if (text.handle < 0 || lseek(input.handle, 0, SEEK_SET) != 0) {
        PrintError(SystemError("Cannot read " + Shown(options.input)));
        return ExitFault;
    }
    UnpackSettings settings;
    settings.threads = static_cast<unsigned>(options.jobs);
    Status status = UnpackText(input.handle, text.handle, settings);
    if (!status.Ok()) {
        ReportFailure(status, options.input, output);
        return ExitFault;
    }
    std::vector<uint8_t> bytes;
    if (!ReadResult(text, bytes)) return ExitFault;
    if (options.lineFeedEnds) {
        // Lines read back never hold a carriage return (it ends a line), so
        // every one in the text is the first half of a line end.
        std::erase(bytes, static_cast<uint8_t>('\r'));
    }
    return PutResult(output, bytes) ? ExitOk : ExitFault;
}

}  // namespace tome::cli
