// The expansion core. The container is walked in file order: magic, header,
// block table (read past), then per block the length word and the bit
// stream. Blocks are read and written on the calling thread and decoded on
// the block pipeline's workers.
#include "phases/expand_container.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "phases/block_pipeline.h"
#include "codec/codec.h"
#include "format/block_check.h"
#include "format/container_format.h"
#include "io/write_all.h"

namespace tome {

namespace {

// The input, read in large pieces: the length words and blocks are small,
// and two system calls per block would cost more than the decoding on many
// threads. Only what the container's walk asks for is handed out, in order.
struct InputReader {
    int fd;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(ReadPiece);
    size_t at = 0;      // next byte to hand out
    size_t filled = 0;  // bytes in buffer
    bool failed = false;
    int error = 0;  // errno of the failed read
    bool ended = false;

    static constexpr size_t ReadPiece = 256 * 1024;
};

// Hands out exactly count bytes: Ok, Truncated when the file ends first, or
// ReadFailed.
StatusCode ReadExactly(InputReader& in, void* data, size_t count) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (count > 0) {
        if (in.at == in.filled) {
            if (in.failed) return StatusCode::ReadFailed;
            if (in.ended) return StatusCode::Truncated;
            const ssize_t n = read(in.fd, in.buffer.data(), in.buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                in.error = errno;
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
    return StatusCode::Ok;
}

Status InputFailure(const InputReader& in, StatusCode code) {
    return MakeStatus(code, FileRole::Input, code == StatusCode::ReadFailed ? in.error : 0);
}

// One block in flight. The buffers follow the header and the length words,
// so containers made with any block size expand.
struct ExpandSlot {
    std::vector<uint8_t> compressed;  // grows to the longest block this slot held
    std::vector<uint8_t> expanded;    // blockSize + DecodeSlack
    uint16_t length = 0;              // compressed bytes of the block
    uint16_t expected = 0;            // bytes the block must give
    StatusCode readStatus = StatusCode::Ok;
    bool corrupt = false;
};

}  // namespace

Status ExpandContainer(int inFd, int outFd, unsigned threads, const ProgressFn& onBlock, uint64_t* expandedSize) {
    if (expandedSize != nullptr) *expandedSize = 0;
    InputReader input{inFd};
    uint8_t front[TableOffset];
    if (StatusCode code = ReadExactly(input, front, TableOffset); code != StatusCode::Ok)
        return InputFailure(input, code);
    const CompressedHeader header = LoadHeader(front + MagicSize);  // the magic is read past unchecked
    if (CheckHeader(header, HeaderCheck::Lenient) != HeaderFault::None)
        return MakeStatus(StatusCode::BadHeader, FileRole::Input);
    if (expandedSize != nullptr) *expandedSize = ExpandedSize(header);

    // The table's byte count is formed in 32 bits: 65535 entries take 262140
    // bytes. It is read past in pieces, so its size costs no memory.
    uint8_t scratch[4096];
    for (size_t left = TableEntrySize * header.blockCount; left > 0;) {
        const size_t piece = std::min(left, sizeof scratch);
        if (StatusCode code = ReadExactly(input, scratch, piece); code != StatusCode::Ok)
            return InputFailure(input, code);
        left -= piece;
    }
    if (header.blockCount == 0) return {};

    // With too little memory for every thread, fewer threads do.
    std::vector<ExpandSlot> slots;
    std::unique_ptr<CodecState[]> codecs;
    threads = AllocateForThreads(std::clamp<unsigned>(threads, 1, header.blockCount), [&](unsigned count) {
        slots.clear();
        codecs.reset();
        std::vector<ExpandSlot> taken(SlotCount(count));
        for (ExpandSlot& slot : taken)
            slot.expanded.resize(header.blockSize + DecodeSlack);
        codecs = std::make_unique<CodecState[]>(count);
        slots = std::move(taken);
    });

    uint32_t blocksRead = 0;  // the 1-based number of the block last filled
    Status result;
    BlockSteps steps;
    steps.fill = [&](size_t index) {
        ExpandSlot& slot = slots[index];
        ++blocksRead;
        slot.corrupt = false;
        uint8_t lengthWord[LengthWordSize];
        slot.readStatus = ReadExactly(input, lengthWord, LengthWordSize);
        if (slot.readStatus != StatusCode::Ok) return SlotFill::Last;
        slot.length = LoadLe16(lengthWord);
        if (slot.length > slot.compressed.size()) slot.compressed.resize(slot.length);
        slot.readStatus = ReadExactly(input, slot.compressed.data(), slot.length);
        if (slot.readStatus != StatusCode::Ok) return SlotFill::Last;
        slot.expected = ExpectedBlockSize(header, blocksRead - 1);
        return blocksRead == header.blockCount ? SlotFill::CodeLast : SlotFill::Code;
    };
    steps.code = [&](size_t index, unsigned worker) {
        ExpandSlot& slot = slots[index];
        const BlockExpansion expansion = ExpandCheckedBlock(codecs[worker], slot.compressed.data(), slot.length,
                                                            slot.expanded.data(), slot.expanded.size(), slot.expected);
        slot.corrupt = expansion.fault != BlockFault::None;
    };
    steps.commit = [&](size_t index) {
        ExpandSlot& slot = slots[index];
        if (onBlock) onBlock();
        if (slot.readStatus != StatusCode::Ok) {
            result = InputFailure(input, slot.readStatus);
            return false;
        }
        if (slot.corrupt) {
            result = MakeStatus(StatusCode::BadBlock, FileRole::Input);
            return false;
        }
        if (int error = WriteAll(outFd, slot.expanded.data(), slot.expected)) {
            result = MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
            return false;
        }
        return true;
    };

    RunBlockPipeline(threads, steps);
    return result;
}

}  // namespace tome
