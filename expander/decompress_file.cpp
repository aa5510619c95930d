// The compressed help file reader. It walks the container in file order:
// magic (not checked), header, block table (read past, not used), then per
// block the length word and the bit stream, each block decoded on its own.
#include "expander/decompress_file.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/codec.h"
#include "common/container_format.h"
#include "common/runtime_files.h"

namespace tome {

namespace {

constexpr std::string_view OpenInputFailed = "Error opening input file";
constexpr std::string_view OpenOutputFailed = "Error opening output file";
constexpr std::string_view ReadFailed = "Error reading input file";
constexpr std::string_view CorruptInput = "Corrupt input file";
constexpr std::string_view WriteFailed = "Error writing output file";

// A corrupt stream may finish a match of up to LookAhead bytes that begins
// just before the expected count is reached.
constexpr uint32_t DecodeOvershoot = LookAhead - 1;

// Reads exactly count bytes; a short file or a failed read ends the run.
void ReadExactly(RuntimeFile& in, void* data, size_t count) {
    size_t got = ReadFileBlock(in, data, count);
    CheckIO(ReadFailed);
    if (got != count) FatalError(ReadFailed);
}

// The header fields that the expansion relies on. The decoder counts its
// output in 16 bits, so a block must leave it room for the overshoot.
bool IsHeaderPossible(const CompressedHeader& header) {
    if (header.blockCount == 0) return true;  // nothing is decoded
    if (header.blockSize == 0) return false;
    if (header.lastBlockSize == 0 || header.lastBlockSize > header.blockSize) return false;
    return header.blockSize + DecodeOvershoot <= UINT16_MAX;
}

}  // namespace

void DecompressFile(const std::string& inName, const std::string& outName) {
    RuntimeFile in;
    OpenFileForRead(in, inName);
    CheckIO(OpenInputFailed);
    RuntimeFile out;
    CreateFileForWrite(out, outName);
    CheckIO(OpenOutputFailed);

    uint8_t front[TableOffset];
    ReadExactly(in, front, TableOffset);  // the magic is read past unchecked
    CompressedHeader header = LoadHeader(front + MagicSize);
    if (!IsHeaderPossible(header)) FatalError(CorruptInput);

    // The buffers follow the header and the length words, so containers made
    // with any block size, and with any number of blocks, expand. The table's
    // byte count is formed in 32 bits: 65535 entries take 262140 bytes.
    std::vector<uint8_t> table(TableEntrySize * header.blockCount);
    ReadExactly(in, table.data(), table.size());
    std::vector<uint8_t> expanded(header.blockCount == 0 ? 0 : header.blockSize + DecodeOvershoot);
    std::vector<uint8_t> compressed;  // grows to the longest block seen

    CodecState codec;
    for (uint32_t blockNumber = 1; blockNumber <= header.blockCount; ++blockNumber) {
        WriteScreen("\x01");
        FlushScreen();

        uint8_t lengthWord[LengthWordSize];
        ReadExactly(in, lengthWord, LengthWordSize);
        uint16_t length = LoadLe16(lengthWord);
        if (length > compressed.size()) compressed.resize(length);
        ReadExactly(in, compressed.data(), length);

        uint16_t expected = blockNumber == header.blockCount ? header.lastBlockSize : header.blockSize;
        codec.inBuf = compressed.data();
        codec.inLen = length;
        codec.inPos = 0;
        codec.outBuf = expanded.data();
        codec.outCount = 0;
        DecodeBlock(codec, expected);
        // A valid stream ends exactly at the block's size and never reads
        // past its own bytes (the decoder supplies 0 bits there).
        if (codec.outCount != expected || codec.bitsTaken > 8u * length) FatalError(CorruptInput);

        WriteFileBlock(out, expanded.data(), codec.outCount);
        CheckIO(WriteFailed);
    }

    CloseFile(out);
    CheckIO(WriteFailed);
    CloseFile(in);
    CheckIO(ReadFailed);
}

}  // namespace tome
