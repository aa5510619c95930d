// `tome pack` and `tome unpack`: argument checks, the input brought into
// memory where the phases need it there, the phases themselves (packing.h),
// and the result written to standard output or put in place of the output
// file in one rename, so a failed run leaves no partial file.
#include "tome/pack_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/runtime_files.h"
#include "tome/cli_support.h"
#include "tome/packing.h"

namespace tome::cli {

namespace {

constexpr uint16_t DefaultBlockSize = 6000;
constexpr uint16_t BlockUnit = 1024;

bool IsStream(const std::string& name) {
    return name == "-";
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

bool WriteAll(int handle, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(handle, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes bytes to standard output, or to a temporary file beside path that
// then takes path's place.
bool PutResult(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (IsStream(path)) {
        WriteOutput(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return FinishOutput();
    }
    std::string temp = path + ".XXXXXX";
    int handle = mkstemp(temp.data());
    if (handle < 0) {
        PrintError(SystemError("Cannot create " + path));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(handle, 0666 & ~mask) == 0 && WriteAll(handle, bytes);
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
    std::string name;  // what the phases open
    MemoryFile memory;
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
            close(handle);
            prepared.name = input;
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
    prepared.name = prepared.memory.Name();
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

}  // namespace

int RunPack(const PackOptions& options) {
    const uint16_t blockSize =
        options.blockUnits == 0 ? DefaultBlockSize : static_cast<uint16_t>(options.blockUnits * BlockUnit);
    std::string output = options.output;
    if (output.empty()) output = IsStream(options.input) ? "-" : BaseName(options.input) + ".HLZ";

    PreparedInput input;
    if (!PrepareInput(options.input, output, options.lineFeedEnds, input)) return ExitFault;
    MemoryFile packed;
    PhaseResult result = PackHelpText(input.name, blockSize, static_cast<unsigned>(options.jobs), packed);
    if (!result.ok) {
        PrintError(Shown(options.input) + ": " + result.message);
        return ExitFault;
    }
    std::vector<uint8_t> bytes;
    if (!ReadResult(packed, bytes)) return ExitFault;
    return PutResult(output, bytes) ? ExitOk : ExitFault;
}

int RunUnpack(const UnpackOptions& options) {
    std::string output = options.output;
    if (output.empty()) output = IsStream(options.input) ? "-" : BaseName(options.input) + ".HLP";

    PreparedInput input;
    if (!PrepareInput(options.input, output, false, input)) return ExitFault;
    MemoryFile text;
    PhaseResult result = UnpackHelpText(input.name, static_cast<unsigned>(options.jobs), text);
    if (!result.ok) {
        PrintError(Shown(options.input) + ": " + result.message);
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
