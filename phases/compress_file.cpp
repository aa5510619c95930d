// The compressed help file writer: magic, header, a block table written first
// as zero placeholders and rewritten once the block offsets are known, then
// per block a 16-bit length word and the block's bit stream. The run is cut
// into its steps: the header from the input's size, the front with its
// placeholders, the block loop (fill, code, commit), the front again.
#include "phases/compress_file.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "format/block_check.h"
#include "format/container_format.h"
#include "io/descriptor_io.h"
#include "io/runtime_files.h"
#include "phases/block_pipeline.h"

namespace tome {

namespace {

Status Failed(StatusCode code, FileRole file, int systemError = 0) {
    return MakeStatus(code, file, systemError);
}

// One block in flight: its bytes, its compressed form, and what its read gave.
struct CompressSlot {
    std::vector<uint8_t> in;   // blockSize bytes
    std::vector<uint8_t> out;  // the length word's room, then MaxEncodedSize(blockSize) bytes
    size_t got = 0;            // bytes the read gave
    int readError = 0;         // the read's error, taken at once
    bool wrongSize = false;    // not the size the header promises
    uint16_t outCount = 0;     // compressed bytes in out
    bool checkFailed = false;  // the best parse did not decode back to the block
    bool outOfMemory = false;  // the best parse could not have its tables
};

// What the steps of one run share. Offsets count from the container's first
// byte (its magic), wherever the output stood when the run began.
struct CompressRun {
    CompressRun(const BlockSource& blocks, uint16_t size, BlockParse how)
        : source(blocks), parse(how), blockSize(size) {}

    const BlockSource& source;
    int outFd = -1;
    BlockParse parse;
    CompressedHeader header;
    uint32_t blockSize;
    std::vector<uint8_t> table;  // the block table as it will be rewritten
    std::vector<CompressSlot> slots;
    std::unique_ptr<CodecState[]> codecs;          // one per worker
    std::vector<std::vector<uint8_t>> checkAreas;  // per worker: the best parse's decode-back area
    uint32_t blocksRead = 0;                       // blocks whose read gave their full size
    uint32_t blockCounter = 0;                     // blocks committed
    int64_t position = 0;                          // offset of the next length word
    int64_t newSize = 0;                           // bytes written, the magic left out
    Status failure;                                // what stopped the loop
};

// Decodes a block's stream and compares it with the block.
bool DecodesBack(CodecState& codec, const CompressSlot& slot, std::vector<uint8_t>& scratch) {
    scratch.resize(slot.got + DecodeSlack);
    const BlockExpansion back =
        ExpandCheckedBlock(codec, slot.out.data() + LengthWordSize, slot.outCount, scratch.data(),
                           scratch.size(), static_cast<uint16_t>(slot.got));
    return back.fault == BlockFault::None &&
           std::equal(slot.in.begin(), slot.in.begin() + slot.got, scratch.begin());
}

// The header follows from the input's size alone, so it is known before the
// output exists: an input that does not fit the 16-bit block count leaves no
// output behind.
Status PlanHeader(int64_t inputSize, uint16_t blockSizeSetting, CompressedHeader& header) {
    const uint32_t blockSize = blockSizeSetting;
    const int64_t blockCount = inputSize / blockSize + (inputSize % blockSize != 0 ? 1 : 0);
    if (blockCount > static_cast<int64_t>(MaxBlockCount))
        return Failed(StatusCode::TooLarge, FileRole::Input);
    header.blockSize = blockSizeSetting;
    header.blockCount = static_cast<uint16_t>(blockCount);
    // S - (blockCount - 1) * blockSize: the remainder, or blockSize when there
    // is none (also for an empty input, whose blockCount is 0).
    header.lastBlockSize = static_cast<uint16_t>(inputSize - (blockCount - 1) * blockSize);
    return {};
}

// Magic, header and the table's zero placeholders, each in a write of its
// own (the writes a failure can be injected at are counted). Returns the
// error, or 0.
int WriteFront(const CompressRun& run) {
    uint8_t headerBytes[HeaderSize];
    StoreHeader(headerBytes, run.header);
    int error = WriteAll(run.outFd, ContainerMagic.data(), MagicSize);
    if (error == 0) error = WriteAll(run.outFd, headerBytes, HeaderSize);
    if (error == 0) error = WriteAll(run.outFd, run.table.data(), run.table.size());
    return error;
}

// The header again and the table with its offsets, over the placeholders;
// front is the output's offset of the magic.
int RewriteFront(const CompressRun& run, int64_t front) {
    if (lseek(run.outFd, static_cast<off_t>(front + static_cast<int64_t>(MagicSize)), SEEK_SET) < 0)
        return errno;
    uint8_t headerBytes[HeaderSize];
    StoreHeader(headerBytes, run.header);
    int error = WriteAll(run.outFd, headerBytes, HeaderSize);
    if (error == 0) error = WriteAll(run.outFd, run.table.data(), run.table.size());
    return error;
}

// Each slot holds the two block buffers of one block in flight. A block's
// compressed form may be longer than the block; MaxEncodedSize is the
// encoder's worst case. With too little memory for every thread, fewer
// threads do. Returns the thread count.
unsigned TakeSlots(CompressRun& run, unsigned threadsWanted) {
    const uint32_t blockSize = run.blockSize;
    const unsigned threads = AllocateForThreads(
        CodingThreadsFor(threadsWanted, run.header.blockCount, EncodeBlocksPerThread), [&](unsigned count) {
            run.slots.clear();
            run.codecs.reset();
            std::vector<CompressSlot> taken(SlotCount(count));
            for (CompressSlot& slot : taken) {
                slot.in.resize(blockSize);
                slot.out.resize(LengthWordSize + MaxEncodedSize(blockSize));
                assert(MaxEncodedSize(blockSize) <=
                       std::numeric_limits<uint16_t>::max());  // fits the length word
            }
            run.codecs = MakeCodecStates(count, CodecRole::Encoder);
            run.slots = std::move(taken);
        });
    run.checkAreas.resize(run.parse == BlockParse::Best ? threads : 0);
    return threads;
}

// Reads the next block into a slot. Each block must come out of the read
// with the size that the header promises (blockSize, lastBlockSize for the
// last one); anything else means the input changed under the run, and the
// slot is the last one read. A read's error is taken at once and kept with
// its block, to be told at its commit.
SlotFill FillSlot(CompressRun& run, size_t index) {
    CompressSlot& slot = run.slots[index];
    const ssize_t got = run.source(slot.in.data(), run.blockSize);
    slot.readError = got < 0 ? (errno != 0 ? errno : EIO) : 0;
    slot.got = got < 0 ? 0 : static_cast<size_t>(got);
    slot.wrongSize = false;
    if (slot.readError != 0 || slot.got == 0) return SlotFill::Last;
    const bool isLast = run.blocksRead + 1 == run.header.blockCount;
    slot.wrongSize = run.blocksRead >= run.header.blockCount ||
                     slot.got != (isLast ? run.header.lastBlockSize : run.blockSize);
    ++run.blocksRead;
    return slot.wrongSize ? SlotFill::Last : SlotFill::Code;
}

// Codes a slot's block on a worker, with the worker's own codec record.
void CodeSlot(CompressRun& run, size_t index, unsigned worker) {
    CompressSlot& slot = run.slots[index];
    CodecState& codec = run.codecs[worker];
    const uint16_t size = static_cast<uint16_t>(slot.got);
    uint8_t* const coded = slot.out.data() + LengthWordSize;
    const size_t room = slot.out.size() - LengthWordSize;
    if (run.parse == BlockParse::Best) {
        // The optimal parse takes its tables from the heap, on whichever
        // thread codes the block; a failed allocation is kept with the
        // block and reported at its commit, as no exception may leave a
        // worker.
        slot.outOfMemory = false;
        try {
            slot.outCount = EncodeBlockBestTo(codec, slot.in.data(), size, coded, room);
            slot.checkFailed = !DecodesBack(codec, slot, run.checkAreas[worker]);
        } catch (const std::bad_alloc&) {
            slot.outOfMemory = true;
        }
    } else {
        slot.outCount = EncodeBlockTo(codec, slot.in.data(), size, coded, room);
    }
}

// The failure a committed slot stands for, if any; Ok with got 0 is the end
// of the input.
Status SlotFailure(const CompressRun& run, const CompressSlot& slot) {
    if (slot.readError != 0 || slot.wrongSize)
        return Failed(StatusCode::ReadFailed, FileRole::Input, slot.readError);
    if (slot.got == 0) return {};
    if (slot.outOfMemory) return MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM);
    if (slot.checkFailed) {
        return MakeStatus(StatusCode::EncoderFault, FileRole::None, 0,
                          "Block " + std::to_string(run.blockCounter) + " does not decode back to its bytes");
    }
    // Table entries are 32-bit signed. Real data stays far below that (about
    // 1 GB for 65535 incompressible blocks of 15360 bytes), but the worst
    // case of the encoder would not, so the entry is guarded.
    if (run.position > std::numeric_limits<int32_t>::max())
        return Failed(StatusCode::TooLarge, FileRole::Output);
    return {};
}

// Takes a coded block back, in block order: its progress mark, its checks,
// its table entry and its one write. False stops the loop (the end of the
// input, or a failure kept in run.failure).
bool CommitSlot(CompressRun& run, size_t index, const CompressProgress& progress) {
    CompressSlot& slot = run.slots[index];
    if (progress.block) progress.block();
    run.failure = SlotFailure(run, slot);
    if (!run.failure.Ok() || slot.got == 0) return false;
    StoreLe32(&run.table[TableEntrySize * run.blockCounter], static_cast<uint32_t>(run.position));

    // The length word and the stream in one write: the block goes out whole
    // or the run stops at it, after the same marks either way.
    StoreLe16(slot.out.data(), slot.outCount);
    if (int error = WriteAll(run.outFd, slot.out.data(), LengthWordSize + slot.outCount)) {
        run.failure = Failed(StatusCode::WriteFailed, FileRole::Output, error);
        return false;
    }
    run.newSize += slot.outCount + static_cast<int64_t>(LengthWordSize);
    run.position += slot.outCount + static_cast<int64_t>(LengthWordSize);
    ++run.blockCounter;
    return true;
}

// The whole container from the header on, written to run.outFd whose
// position is front (the offset of the magic). The output's size without
// the magic is left in run.newSize.
//
// One progress mark per read attempt, so blockCount + 1 marks in all: the
// last attempt finds the end of the input. The reads run ahead of the marks:
// a block is read when a slot is free, and its mark, its checks and its
// write come when it is committed, in block order, so the screen and the
// failures are those of the serial loop. Every operation on the output is
// checked where it happens.
Status WriteContainer(CompressRun& run, int64_t front, unsigned threadsWanted,
                      const CompressProgress& progress) {
    run.table.assign(TableEntrySize * run.header.blockCount, 0);
    if (int error = WriteFront(run)) return Failed(StatusCode::WriteFailed, FileRole::Output, error);
    run.newSize = static_cast<int64_t>(HeaderSize + run.table.size());
    run.position = static_cast<int64_t>(TableOffset + run.table.size());

    const unsigned threads = TakeSlots(run, threadsWanted);
    BlockSteps steps;
    steps.fill = [&](size_t index) { return FillSlot(run, index); };
    steps.code = [&](size_t index, unsigned worker) { CodeSlot(run, index, worker); };
    steps.commit = [&](size_t index) { return CommitSlot(run, index, progress); };
    RunBlockPipeline(threads, steps);
    if (!run.failure.Ok()) return run.failure;
    if (run.blockCounter != run.header.blockCount)
        return Failed(StatusCode::ReadFailed, FileRole::Input);  // the input shrank

    if (int error = RewriteFront(run, front)) return Failed(StatusCode::WriteFailed, FileRole::Output, error);
    return {};
}

}  // namespace

Status CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSizeSetting,
                    unsigned threadsWanted, const CompressProgress& progress, int64_t expectedSize,
                    BlockParse parse) {
    assert(blockSizeSetting > 0 && blockSizeSetting <= MaxBlockSize);
    RuntimeFile in;
    OpenFileForRead(in, inName);
    if (int error = TakePendingError()) return Failed(StatusCode::OpenFailed, FileRole::Input, error);

    // The size decides the header, and is taken before the output exists.
    const int64_t inputSize = FileSize(in);
    if (int error = TakePendingError()) return Failed(StatusCode::ReadFailed, FileRole::Input, error);
    if (expectedSize >= 0 && inputSize != expectedSize)
        return Failed(StatusCode::ReadFailed, FileRole::Input);
    const BlockSource source = [&in](uint8_t* data, size_t count) -> ssize_t {
        size_t got = 0;
        if (int error = ReadUpTo(in.handle, data, count, got)) {
            errno = error;
            return -1;
        }
        return static_cast<ssize_t>(got);
    };
    CompressRun run(source, blockSizeSetting, parse);
    if (Status status = PlanHeader(inputSize, blockSizeSetting, run.header); !status.Ok()) return status;

    RuntimeFile out;
    CreateFileForWrite(out, outName);
    if (int error = TakePendingError()) return Failed(StatusCode::OpenFailed, FileRole::Output, error);
    run.outFd = out.handle;
    if (Status status = WriteContainer(run, 0, threadsWanted, progress); !status.Ok()) return status;

    // The output is closed before it is reported done, so that a line of
    // statistics always stands for a complete file.
    CloseFile(out);
    if (int error = TakePendingError()) return Failed(StatusCode::WriteFailed, FileRole::Output, error);
    if (progress.done) progress.done(run.newSize);
    CloseFile(in);
    if (int error = TakePendingError()) return Failed(StatusCode::ReadFailed, FileRole::Input, error);
    return {};
}

Status CompressStream(const BlockSource& source, int64_t inputSize, int outFd, uint16_t blockSizeSetting,
                      unsigned threadsWanted, const CompressProgress& progress, BlockParse parse) {
    assert(blockSizeSetting > 0 && blockSizeSetting <= MaxBlockSize);
    CompressRun run(source, blockSizeSetting, parse);
    run.outFd = outFd;
    if (Status status = PlanHeader(inputSize, blockSizeSetting, run.header); !status.Ok()) return status;
    const off_t front = lseek(outFd, 0, SEEK_CUR);
    if (front < 0) return Failed(StatusCode::WriteFailed, FileRole::Output, errno);
    if (Status status = WriteContainer(run, front, threadsWanted, progress); !status.Ok()) return status;
    // The output stands after the container, as after a write of it in order.
    if (lseek(outFd, front + static_cast<off_t>(MagicSize) + run.newSize, SEEK_SET) < 0)
        return Failed(StatusCode::WriteFailed, FileRole::Output, errno);
    if (progress.done) progress.done(run.newSize);
    return {};
}

}  // namespace tome
