// Memory files for the texts that tome converts or reads from a stream
// before packing.
#include "tome/packing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tome/cli_support.h"


namespace tome::cli {

namespace {

// Fills anonymous memory files from a descriptor in chunks of up to 65536 bytes, adding missing
// carriage returns on request, and reads such a file back whole. Both functions report failure by
// returning false with a message in error, and the caller keeps ownership of the descriptors it
// passes.
constexpr size_t ChunkSize = 1 << 16;

}  // namespace

MemoryFile::MemoryFile() : handle(memfd_create("tome", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    if (handle >= 0) close(handle);
}

bool CopyIntoMemory(int from, MemoryFile& into, bool lineFeedEnds, std::string& error) {
    std::vector<uint8_t> chunk(ChunkSize), converted;
    // Lives outside the read loop so that a CR LF pair split between two chunks does not gain a
    // second carriage return.
    bool afterCr = false;
    for (;;) {
        ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        const uint8_t* data = chunk.data();
        size_t count = static_cast<size_t>(n);
        if (lineFeedEnds) {
            converted.clear();
            for (size_t i = 0; i < count; ++i) {
                // From "a\nb\r\n" the first line feed gets a carriage return and the second does
                // not, which gives "a\r\nb\r\n".
                if (chunk[i] == '\n' && !afterCr) converted.push_back('\r');
                converted.push_back(chunk[i]);
                afterCr = chunk[i] == '\r';
            }
            data = converted.data();
            count = converted.size();
        }
        if (WriteAllTo(into.handle, data, count) != 0) {
            error = std::string("Cannot write to memory: ") + std::strerror(errno);
            return false;
        }
    }
}

bool ReadMemoryFile(const MemoryFile& file, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    off_t size = lseek(file.handle, 0, SEEK_END);
    if (size < 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(file.handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A read of zero bytes before the expected size would repeat forever, so it counts as a
        // failure; errno says nothing in that case, hence the fixed text.
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "memory file shrank";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tome::cli
