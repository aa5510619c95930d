// The compressed help file writer: magic, header, a block table written first
// as zero placeholders and rewritten once the block offsets are known, then
// per block a 16-bit length word and the block's bit stream.
#include "indexer/compress_file.h"

#include <cassert>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "common/codec.h"
#include "common/container_format.h"
#include "common/runtime_files.h"
#include "indexer/statistics.h"

namespace tome {

namespace {

constexpr std::string_view OpenInputFailed = "Error opening input file";
constexpr std::string_view OpenOutputFailed = "Error opening output file";
constexpr std::string_view ReadFailed = "Error reading input file.";
constexpr std::string_view WriteFailed = "Error writing to .HLZ";
constexpr std::string_view TooLarge = "Input file too large";

// Every operation on the output is checked where it happens, so a pending
// error always belongs to the operation just made.
void WriteChecked(RuntimeFile& out, const void* data, size_t count) {
    WriteFileBlock(out, data, count);
    CheckIO(WriteFailed);
}

}  // namespace

void CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSizeSetting,
                  int32_t originalSize) {
    assert(blockSizeSetting > 0 && blockSizeSetting <= MaxBlockSize);
    const uint32_t blockSize = blockSizeSetting;

    RuntimeFile in;
    OpenFileForRead(in, inName);
    CheckIO(OpenInputFailed);

    // The size decides the header. It is taken before the output exists, so
    // an input that does not fit the 16-bit block count leaves no .HLZ.
    int64_t inputSize = FileSize(in);
    CheckIO(ReadFailed);
    int64_t blockCount = inputSize / blockSize + (inputSize % blockSize != 0 ? 1 : 0);
    if (blockCount > static_cast<int64_t>(MaxBlockCount)) FatalError(TooLarge);

    CompressedHeader header;
    header.blockSize = blockSizeSetting;
    header.blockCount = static_cast<uint16_t>(blockCount);
    // S - (blockCount - 1) * blockSize: the remainder, or blockSize when there
    // is none (also for an empty input, whose blockCount is 0).
    header.lastBlockSize = static_cast<uint16_t>(inputSize - (blockCount - 1) * blockSize);

    RuntimeFile out;
    CreateFileForWrite(out, outName);
    CheckIO(OpenOutputFailed);

    // The two block buffers of the whole call. A block's compressed form may
    // be longer than the block; MaxEncodedSize is the encoder's worst case.
    std::vector<uint8_t> inBlock(blockSize);
    std::vector<uint8_t> outBlock(MaxEncodedSize(blockSize));
    assert(outBlock.size() <= std::numeric_limits<uint16_t>::max());  // fits the length word
    std::vector<uint8_t> table(TableEntrySize * header.blockCount, 0);

    uint8_t headerBytes[HeaderSize];
    StoreHeader(headerBytes, header);
    WriteChecked(out, ContainerMagic.data(), MagicSize);
    WriteChecked(out, headerBytes, HeaderSize);
    WriteChecked(out, table.data(), table.size());  // placeholders, rewritten below

    // newSize leaves the magic out, as the statistics report it.
    int64_t newSize = static_cast<int64_t>(HeaderSize + TableEntrySize * header.blockCount);

    CodecState codec;
    codec.inBuf = inBlock.data();
    codec.outBuf = outBlock.data();

    // One progress mark per read attempt, so blockCount + 1 marks in all: the
    // last attempt finds the end of the input. Each block must come out of the
    // read with the size that the header promises (blockSize, lastBlockSize
    // for the last one); anything else means the file changed under the run.
    uint32_t blockCounter = 0;
    for (;;) {
        WriteScreen("\x01");
        FlushScreen();
        size_t got = ReadFileBlock(in, inBlock.data(), blockSize);
        CheckIO(ReadFailed);
        if (got == 0) break;
        bool isLast = blockCounter + 1 == header.blockCount;
        if (blockCounter >= header.blockCount || got != (isLast ? header.lastBlockSize : blockSize)) {
            FatalError(ReadFailed);
        }

        int64_t position = FilePosition(out);
        CheckIO(WriteFailed);
        // Table entries are 32-bit signed. Real data stays far below that
        // (about 1 GB for 65535 incompressible blocks of 15360 bytes), but
        // the worst case of the encoder would not, so the entry is guarded.
        if (position > std::numeric_limits<int32_t>::max()) FatalError(TooLarge);
        StoreLe32(&table[TableEntrySize * blockCounter], static_cast<uint32_t>(position));

        codec.inLen = static_cast<uint16_t>(got);
        EncodeBlock(codec);

        uint8_t lengthWord[LengthWordSize];
        StoreLe16(lengthWord, codec.outCount);
        WriteChecked(out, lengthWord, LengthWordSize);
        WriteChecked(out, outBlock.data(), codec.outCount);

        newSize += codec.outCount + static_cast<int64_t>(LengthWordSize);
        codec.inPos = 0;
        codec.inLen = 0;
        codec.outCount = 0;
        ++blockCounter;
    }
    if (blockCounter != header.blockCount) FatalError(ReadFailed);  // the input shrank

    SeekFile(out, MagicSize);
    CheckIO(WriteFailed);
    WriteChecked(out, headerBytes, HeaderSize);
    WriteChecked(out, table.data(), table.size());
    // The output is closed before the statistics appear, so that a line of
    // statistics always stands for a complete file.
    CloseFile(out);
    CheckIO(WriteFailed);

    WriteScreen(FormatStatistics(originalSize, newSize));
    FlushScreen();

    CloseFile(in);
    CheckIO(ReadFailed);
}

}  // namespace tome
