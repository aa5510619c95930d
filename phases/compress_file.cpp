// The compressed help file writer: magic, header, a block table written first
// as zero placeholders and rewritten once the block offsets are known, then
// per block a 16-bit length word and the block's bit stream.
#include "phases/compress_file.h"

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
    int readError = 0;         // the read's pending error, taken at once
    bool wrongSize = false;    // not the size the header promises
    uint16_t outCount = 0;     // compressed bytes in out
    bool checkFailed = false;  // the best parse did not decode back to the block
    bool outOfMemory = false;  // the best parse could not have its tables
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

// Every operation on the output is checked where it happens, so a pending
// error always belongs to the operation just made. Returns the error, or 0.
int WriteChecked(RuntimeFile& out, const void* data, size_t count) {
    WriteFileBlock(out, data, count);
    return TakePendingError();
}

}  // namespace

Status CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSizeSetting,
                    unsigned threadsWanted, const CompressProgress& progress, int64_t expectedSize,
                    BlockParse parse) {
    assert(blockSizeSetting > 0 && blockSizeSetting <= MaxBlockSize);
    const uint32_t blockSize = blockSizeSetting;

    RuntimeFile in;
    OpenFileForRead(in, inName);
    if (int error = TakePendingError()) return Failed(StatusCode::OpenFailed, FileRole::Input, error);

    // The size decides the header. It is taken before the output exists, so
    // an input that does not fit the 16-bit block count leaves no .HLZ.
    int64_t inputSize = FileSize(in);
    if (int error = TakePendingError()) return Failed(StatusCode::ReadFailed, FileRole::Input, error);
    if (expectedSize >= 0 && inputSize != expectedSize)
        return Failed(StatusCode::ReadFailed, FileRole::Input);
    int64_t blockCount = inputSize / blockSize + (inputSize % blockSize != 0 ? 1 : 0);
    if (blockCount > static_cast<int64_t>(MaxBlockCount))
        return Failed(StatusCode::TooLarge, FileRole::Input);

    CompressedHeader header;
    header.blockSize = blockSizeSetting;
    header.blockCount = static_cast<uint16_t>(blockCount);
    // S - (blockCount - 1) * blockSize: the remainder, or blockSize when there
    // is none (also for an empty input, whose blockCount is 0).
    header.lastBlockSize = static_cast<uint16_t>(inputSize - (blockCount - 1) * blockSize);

    RuntimeFile out;
    CreateFileForWrite(out, outName);
    if (int error = TakePendingError()) return Failed(StatusCode::OpenFailed, FileRole::Output, error);

    std::vector<uint8_t> table(TableEntrySize * header.blockCount, 0);

    uint8_t headerBytes[HeaderSize];
    StoreHeader(headerBytes, header);
    int writeError = WriteChecked(out, ContainerMagic.data(), MagicSize);
    if (writeError == 0) writeError = WriteChecked(out, headerBytes, HeaderSize);
    // Placeholders, rewritten below.
    if (writeError == 0) writeError = WriteChecked(out, table.data(), table.size());
    if (writeError != 0) return Failed(StatusCode::WriteFailed, FileRole::Output, writeError);

    // newSize leaves the magic out, as the statistics report it.
    int64_t newSize = static_cast<int64_t>(HeaderSize + TableEntrySize * header.blockCount);

    // Each slot holds the two block buffers of one block in flight. A block's
    // compressed form may be longer than the block; MaxEncodedSize is the
    // encoder's worst case.
    // With too little memory for every thread, fewer threads do.
    std::vector<CompressSlot> slots;
    std::unique_ptr<CodecState[]> codecs;
    const unsigned threads = AllocateForThreads(
        CodingThreadsFor(threadsWanted, header.blockCount, EncodeBlocksPerThread), [&](unsigned count) {
            slots.clear();
            codecs.reset();
            std::vector<CompressSlot> taken(SlotCount(count));
            for (CompressSlot& slot : taken) {
                slot.in.resize(blockSize);
                slot.out.resize(LengthWordSize + MaxEncodedSize(blockSize));
                assert(MaxEncodedSize(blockSize) <=
                       std::numeric_limits<uint16_t>::max());  // fits the length word
            }
            codecs = MakeCodecStates(count, CodecRole::Encoder);
            slots = std::move(taken);
        });
    std::vector<std::vector<uint8_t>> checkAreas(parse == BlockParse::Best ? threads : 0);

    // One progress mark per read attempt, so blockCount + 1 marks in all: the
    // last attempt finds the end of the input. Each block must come out of the
    // read with the size that the header promises (blockSize, lastBlockSize
    // for the last one); anything else means the file changed under the run.
    //
    // The reads run ahead of the marks: a block is read when a slot is free,
    // and its mark, its checks and its writes come when it is committed, in
    // block order, so the screen and the failures are those of the serial
    // loop. A read's error is taken at once and kept with its block; every
    // operation on the output is checked where it happens.
    uint32_t blocksRead = 0;
    uint32_t blockCounter = 0;
    // The output's position, counted as the blocks go out: the table's
    // entries are where each length word lands.
    int64_t position = static_cast<int64_t>(TableOffset + table.size());
    Status failure;
    BlockSteps steps;
    steps.fill = [&](size_t index) {
        CompressSlot& slot = slots[index];
        slot.got = ReadFileBlock(in, slot.in.data(), blockSize);
        slot.readError = TakePendingError();
        slot.wrongSize = false;
        if (slot.readError != 0 || slot.got == 0) return SlotFill::Last;
        const bool isLast = blocksRead + 1 == header.blockCount;
        slot.wrongSize =
            blocksRead >= header.blockCount || slot.got != (isLast ? header.lastBlockSize : blockSize);
        ++blocksRead;
        return slot.wrongSize ? SlotFill::Last : SlotFill::Code;
    };
    steps.code = [&](size_t index, unsigned worker) {
        CompressSlot& slot = slots[index];
        CodecState& codec = codecs[worker];
        const uint16_t size = static_cast<uint16_t>(slot.got);
        uint8_t* const coded = slot.out.data() + LengthWordSize;
        const size_t room = slot.out.size() - LengthWordSize;
        if (parse == BlockParse::Best) {
            // The optimal parse takes its tables from the heap, on whichever
            // thread codes the block; a failed allocation is kept with the
            // block and reported at its commit, as no exception may leave a
            // worker.
            slot.outOfMemory = false;
            try {
                slot.outCount = EncodeBlockBestTo(codec, slot.in.data(), size, coded, room);
                slot.checkFailed = !DecodesBack(codec, slot, checkAreas[worker]);
            } catch (const std::bad_alloc&) {
                slot.outOfMemory = true;
            }
        } else {
            slot.outCount = EncodeBlockTo(codec, slot.in.data(), size, coded, room);
        }
    };
    steps.commit = [&](size_t index) {
        CompressSlot& slot = slots[index];
        if (progress.block) progress.block();
        if (slot.readError != 0 || slot.wrongSize) {
            failure = Failed(StatusCode::ReadFailed, FileRole::Input, slot.readError);
            return false;
        }
        if (slot.got == 0) return false;  // the end of the input
        if (slot.outOfMemory) {
            failure = MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM);
            return false;
        }
        if (slot.checkFailed) {
            failure =
                MakeStatus(StatusCode::EncoderFault, FileRole::None, 0,
                           "Block " + std::to_string(blockCounter) + " does not decode back to its bytes");
            return false;
        }

        // Table entries are 32-bit signed. Real data stays far below that
        // (about 1 GB for 65535 incompressible blocks of 15360 bytes), but
        // the worst case of the encoder would not, so the entry is guarded.
        if (position > std::numeric_limits<int32_t>::max()) {
            failure = Failed(StatusCode::TooLarge, FileRole::Output);
            return false;
        }
        StoreLe32(&table[TableEntrySize * blockCounter], static_cast<uint32_t>(position));

        // The length word and the stream in one write: the block goes out
        // whole or the run stops at it, after the same marks either way.
        StoreLe16(slot.out.data(), slot.outCount);
        WriteFileBlock(out, slot.out.data(), LengthWordSize + slot.outCount);
        if (int error = TakePendingError(); error != 0) {
            failure = Failed(StatusCode::WriteFailed, FileRole::Output, error);
            return false;
        }
        newSize += slot.outCount + static_cast<int64_t>(LengthWordSize);
        position += slot.outCount + static_cast<int64_t>(LengthWordSize);
        ++blockCounter;
        return true;
    };
    RunBlockPipeline(threads, steps);
    if (!failure.Ok()) return failure;
    if (blockCounter != header.blockCount)
        return Failed(StatusCode::ReadFailed, FileRole::Input);  // the input shrank

    SeekFile(out, MagicSize);
    writeError = TakePendingError();
    if (writeError == 0) writeError = WriteChecked(out, headerBytes, HeaderSize);
    if (writeError == 0) writeError = WriteChecked(out, table.data(), table.size());
    if (writeError != 0) return Failed(StatusCode::WriteFailed, FileRole::Output, writeError);
    // The output is closed before it is reported done, so that a line of
    // statistics always stands for a complete file.
    CloseFile(out);
    if (int error = TakePendingError()) return Failed(StatusCode::WriteFailed, FileRole::Output, error);

    if (progress.done) progress.done(newSize);

    CloseFile(in);
    if (int error = TakePendingError()) return Failed(StatusCode::ReadFailed, FileRole::Input, error);
    return {};
}

}  // namespace tome
