// The compressed help file (".HLZ") container that TOMEPK writes and TOMEUN
// reads: magic, header, block table, then one length word and bit stream per
// block. Both programs take its layout and its little-endian helpers from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/codec.h"

namespace tome {

// Layout, integers little-endian, no gaps:
//
//   offset            size             contents
//   0                 10               magic "~~LZKWT1.0", no length byte, no terminator
//   10                2                blockSize: bytes per block before compression
//   12                2                blockCount
//   14                2                lastBlockSize: 1..blockSize (blockSize when the
//                                      indexed file is a whole number of blocks)
//   16                4 x blockCount   BlockTable: per block, the file offset of its length word
//   16 + 4 x count    ...              per block: 2-byte compressed length, then that many bytes
//
// Block i holds the indexed file's bytes from i x blockSize on; only the last
// may be shorter. Every block is coded from a fresh model, so the table gives
// random access; the expander walks the length words and ignores the table.
constexpr std::string_view ContainerMagic = "~~LZKWT1.0";
constexpr size_t MagicSize = ContainerMagic.size();
constexpr size_t HeaderSize = 2 + 2 + 2;  // blockSize, blockCount, lastBlockSize
constexpr size_t TableOffset = MagicSize + HeaderSize;
constexpr size_t TableEntrySize = 4;
constexpr size_t LengthWordSize = 2;
// blockCount is a 16-bit field.
constexpr uint32_t MaxBlockCount = 0xFFFF;

static_assert(MagicSize == 10 && TableOffset == 16);

struct CompressedHeader {
    uint16_t blockSize = 0;      // bytes per block before compression
    uint16_t blockCount = 0;     // number of blocks
    uint16_t lastBlockSize = 0;  // bytes of the last block before compression
};

inline void StoreLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t LoadLe16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

inline void StoreHeader(uint8_t* out, const CompressedHeader& header) {
    StoreLe16(out, header.blockSize);
    StoreLe16(out + 2, header.blockCount);
    StoreLe16(out + 4, header.lastBlockSize);
}

inline CompressedHeader LoadHeader(const uint8_t* in) {
    CompressedHeader header;
    header.blockSize = LoadLe16(in);
    header.blockCount = LoadLe16(in + 2);
    header.lastBlockSize = LoadLe16(in + 4);
    return header;
}

// How much of the header a reader insists on. Lenient is what the expander
// takes: a file of no blocks expands to nothing, whatever the other fields
// say. Strict is what the random-access reader takes: it needs at least the
// format record, so at least one block.
enum class HeaderCheck { Lenient, Strict };

enum class HeaderFault {
    None,
    NoBlocks,       // blockCount 0 (strict only)
    BlockSize,      // blockSize 0 with blocks, or too large for the decoder's count
    LastBlockSize,  // lastBlockSize 0 or above blockSize
};

HeaderFault CheckHeader(const CompressedHeader& header, HeaderCheck check);

// Bytes the indexed help file of a header expands to.
inline uint64_t ExpandedSize(const CompressedHeader& header) {
    if (header.blockCount == 0) return 0;
    return uint64_t{header.blockSize} * (header.blockCount - 1u) + header.lastBlockSize;
}

// The most bytes an indexed help file can have at a block size: 65535 full
// blocks. The format's other limits lie beyond it: 65535 blocks of the
// largest size are about 1 GB, well inside the 31 bits of the offsets in the
// index records and the block table.
constexpr uint64_t MaxIndexedSize(uint16_t blockSize) {
    return uint64_t{MaxBlockCount} * blockSize;
}

// Bytes block (counted from 0) expands to.
inline uint16_t ExpectedBlockSize(const CompressedHeader& header, uint32_t block) {
    return block + 1u == header.blockCount ? header.lastBlockSize : header.blockSize;
}

}  // namespace tome
