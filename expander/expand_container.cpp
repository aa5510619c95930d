// The expansion core. The container is walked in file order: magic, header,
// block table (read past), then per block the length word and the bit
// stream. Blocks are read and written on the calling thread and decoded on
// the block pipeline's workers.
#include "expander/expand_container.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/block_pipeline.h"
#include "common/codec.h"
#include "common/container_format.h"

namespace tome {

namespace {

// A corrupt stream may finish a match of up to LookAhead bytes that begins
// just before the expected count is reached.
constexpr uint32_t DecodeOvershoot = LookAhead - 1;

// The input, read in large pieces: the length words and blocks are small,
// and two system calls per block would cost more than the decoding on many
// threads. Only what the container's walk asks for is handed out, in order.
struct InputReader {
    int fd;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(ReadPiece);
    size_t at = 0;      // next byte to hand out
    size_t filled = 0;  // bytes in buffer
    bool failed = false;
    bool ended = false;

    static constexpr size_t ReadPiece = 256 * 1024;
};

// Hands out exactly count bytes: Ok, ShortFile when the file ends first, or
// ReadError.
ExpandStatus ReadExactly(InputReader& in, void* data, size_t count) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (count > 0) {
        if (in.at == in.filled) {
            if (in.failed) return ExpandStatus::ReadError;
            if (in.ended) return ExpandStatus::ShortFile;
            const ssize_t n = read(in.fd, in.buffer.data(), in.buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                in.failed = true;
                continue;
            }
            if (n == 0) {
                in.ended = true;
                continue;
            }
            in.at = 0;
            in.filled = static_cast<size_t>(n);
        }
        const size_t piece = std::min(count, in.filled - in.at);
        std::memcpy(bytes, in.buffer.data() + in.at, piece);
        in.at += piece;
        bytes += piece;
        count -= piece;
    }
    return ExpandStatus::Ok;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The header fields that the expansion relies on. The decoder counts its
// output in 16 bits, so a block must leave it room for the overshoot.
bool IsHeaderPossible(const CompressedHeader& header) {
    if (header.blockCount == 0) return true;  // nothing is decoded
    if (header.blockSize == 0) return false;
    if (header.lastBlockSize == 0 || header.lastBlockSize > header.blockSize) return false;
    return header.blockSize + DecodeOvershoot <= UINT16_MAX;
}

// One block in flight. The buffers follow the header and the length words,
// so containers made with any block size expand.
struct ExpandSlot {
    std::vector<uint8_t> compressed;  // grows to the longest block this slot held
    std::vector<uint8_t> expanded;    // blockSize + DecodeOvershoot
    uint16_t length = 0;              // compressed bytes of the block
    uint16_t expected = 0;            // bytes the block must give
    uint16_t outCount = 0;            // bytes it gave
    ExpandStatus readStatus = ExpandStatus::Ok;
    bool corrupt = false;
};

}  // namespace

ExpandStatus ExpandContainer(int inFd, int outFd, unsigned threads, const ProgressFn& onBlock) {
    InputReader input{inFd};
    uint8_t front[TableOffset];
    if (ExpandStatus status = ReadExactly(input, front, TableOffset); status != ExpandStatus::Ok)
        return status;
    const CompressedHeader header = LoadHeader(front + MagicSize);  // the magic is read past unchecked
    if (!IsHeaderPossible(header)) return ExpandStatus::Corrupt;

    // The table's byte count is formed in 32 bits: 65535 entries take 262140
    // bytes. It is read past in pieces, so its size costs no memory.
    uint8_t scratch[4096];
    for (size_t left = TableEntrySize * header.blockCount; left > 0;) {
        const size_t piece = std::min(left, sizeof scratch);
        if (ExpandStatus status = ReadExactly(input, scratch, piece); status != ExpandStatus::Ok)
            return status;
        left -= piece;
    }
    if (header.blockCount == 0) return ExpandStatus::Ok;

    threads = std::clamp<unsigned>(threads, 1, header.blockCount);
    std::vector<ExpandSlot> slots(SlotCount(threads));
    for (ExpandSlot& slot : slots)
        slot.expanded.resize(header.blockSize + DecodeOvershoot);
    auto codecs = std::make_unique<CodecState[]>(threads);

    uint32_t blocksRead = 0;  // the 1-based number of the block last filled
    ExpandStatus result = ExpandStatus::Ok;
    BlockSteps steps;
    steps.fill = [&](size_t index) {
        ExpandSlot& slot = slots[index];
        ++blocksRead;
        slot.corrupt = false;
        uint8_t lengthWord[LengthWordSize];
        slot.readStatus = ReadExactly(input, lengthWord, LengthWordSize);
        if (slot.readStatus != ExpandStatus::Ok) return SlotFill::Last;
        slot.length = LoadLe16(lengthWord);
        if (slot.length > slot.compressed.size()) slot.compressed.resize(slot.length);
        slot.readStatus = ReadExactly(input, slot.compressed.data(), slot.length);
        if (slot.readStatus != ExpandStatus::Ok) return SlotFill::Last;
        slot.expected = blocksRead == header.blockCount ? header.lastBlockSize : header.blockSize;
        return blocksRead == header.blockCount ? SlotFill::CodeLast : SlotFill::Code;
    };
    steps.code = [&](size_t index, unsigned worker) {
        ExpandSlot& slot = slots[index];
        CodecState& codec = codecs[worker];
        codec.inBuf = slot.compressed.data();
        codec.inLen = slot.length;
        codec.inPos = 0;
        codec.outBuf = slot.expanded.data();
        codec.outCount = 0;
        DecodeBlock(codec, slot.expected);
        slot.outCount = codec.outCount;
        // A valid stream ends exactly at the block's size and never reads
        // past its own bytes (the decoder supplies 0 bits there).
        slot.corrupt = codec.outCount != slot.expected || codec.bitsTaken > 8u * slot.length;
    };
    steps.commit = [&](size_t index) {
        ExpandSlot& slot = slots[index];
        if (onBlock) onBlock();
        if (slot.readStatus != ExpandStatus::Ok) {
            result = slot.readStatus;
            return false;
        }
        if (slot.corrupt) {
            result = ExpandStatus::Corrupt;
            return false;
        }
        if (!WriteAll(outFd, slot.expanded.data(), slot.outCount)) {
            result = ExpandStatus::WriteError;
            return false;
        }
        return true;
    };

    RunBlockPipeline(threads, steps);
    return result;
}

}  // namespace tome
