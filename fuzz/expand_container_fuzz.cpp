// Fuzz target: the expansion of a whole compressed help file from arbitrary
// bytes, through the shared expansion core, on memory files. A serial model
// of the container walk, written here on top of DecodeBlock, tells the status
// the core must report, the bytes it must have written (every block before
// the failure in full, nothing after) and how often it must report progress;
// the core must give the same with one thread and with several. A successful
// expansion holds exactly (blockCount - 1) * blockSize + lastBlockSize bytes,
// and TOMEUN's text copy of it must give the lines behind its format record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "format/container_format.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"
#include "fuzz/text_copy_check.h"
#include "phases/expand_container.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tome::StatusCode;

struct Expansion {
    StatusCode status = StatusCode::Ok;
    Bytes out;
    unsigned progress = 0;
};

// The walk as the file format describes it, one block after another.
Expansion Model(const uint8_t* data, size_t size) {
    Expansion e;
    if (size < tome::TableOffset) {
        e.status = StatusCode::Truncated;
        return e;
    }
    const tome::CompressedHeader h = tome::LoadHeader(data + tome::MagicSize);
    if (h.blockCount > 0 && (h.blockSize == 0 || h.lastBlockSize == 0 || h.lastBlockSize > h.blockSize ||
                             h.blockSize > 0xFFFF - (tome::LookAhead - 1))) {
        e.status = StatusCode::BadHeader;
        return e;
    }
    size_t pos = tome::TableOffset + tome::TableEntrySize * h.blockCount;
    if (pos > size) {
        e.status = StatusCode::Truncated;
        return e;
    }
    tome::CodecState codec;
    Bytes block(h.blockSize + tome::LookAhead - 1);
    for (unsigned k = 1; k <= h.blockCount; ++k) {
        ++e.progress;
        if (size - pos < tome::LengthWordSize) {
            e.status = StatusCode::Truncated;
            return e;
        }
        const uint16_t length = tome::LoadLe16(data + pos);
        pos += tome::LengthWordSize;
        if (size - pos < length) {
            e.status = StatusCode::Truncated;
            return e;
        }
        const uint16_t expected = k == h.blockCount ? h.lastBlockSize : h.blockSize;
        Bytes in(data + pos, data + pos + length);  // exactly the block's bytes
        pos += length;
        const uint16_t produced =
            tome::DecodeBlockTo(codec, in.data(), length, block.data(), block.size(), expected);
        if (produced != expected || codec.bitsTaken > 8u * length) {
            e.status = StatusCode::BadBlock;
            return e;
        }
        e.out.insert(e.out.end(), block.begin(), block.begin() + expected);
    }
    return e;
}

int MemoryFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("tome-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

Bytes Contents(int fd) {
    Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
}

Expansion Expand(const uint8_t* data, size_t size, unsigned threads) {
    const int in = MemoryFile(data, size);
    const int out = MemoryFile(nullptr, 0);
    Expansion e;
    e.status = tome::ExpandContainer(in, out, threads, [&](uint32_t blocks) { e.progress += blocks; }).code;
    e.out = Contents(out);
    close(in);
    close(out);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tome::fuzz::SilenceScreen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Expansion model = Model(data, size);
    for (unsigned threads : {1u, 4u}) {
        const Expansion got = Expand(data, size, threads);
        FUZZ_CHECK(got.status == model.status);
        FUZZ_CHECK(got.out == model.out);
        FUZZ_CHECK(got.progress == model.progress);
    }
    if (model.status == StatusCode::Ok) {
        const tome::CompressedHeader h = tome::LoadHeader(data + tome::MagicSize);
        const size_t promised =
            h.blockCount == 0 ? 0 : (h.blockCount - 1u) * size_t{h.blockSize} + h.lastBlockSize;
        FUZZ_CHECK(model.out.size() == promised);
        // An empty indexed file is refused by the copy with a message that
        // ends the run; any other is copied.
        if (!model.out.empty()) tome::fuzz::CheckTextCopy(model.out);
    }
    return 0;
}
