// The checksum trailer: an optional record after the last block of a
// compressed help file that holds a 64-bit XXH3 sum of the header and table,
// of every block as stored and of the whole expanded file. Every reader of
// the container ignores bytes after the last block, so a file with a trailer
// stays readable everywhere; this module encodes, finds and decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tome {

// Layout, integers little-endian, right after the last block (n blocks):
//
//   offset   size    contents
//   0        8       headerSum: XXH3-64 of file bytes 0 .. 16 + 4n (magic, header, table)
//   8        8       textSum: XXH3-64 of the n XXH3-64 sums of the expanded blocks, each
//                    8 bytes little-endian, in block order: the whole indexed help file
//   16       8 x n   blockSum[i]: XXH3-64 of block i as stored: its length word, then its bytes
//   16 + 8n  2       version: 1
//   18 + 8n  2       blockCount: n, as the header has it
//   20 + 8n  4       trailerSize: 40 + 8n, the whole trailer
//   24 + 8n  8       trailerSum: XXH3-64 of trailer bytes 0 .. 24 + 8n
//   32 + 8n  8       magic "TOMESUM1"
//
// The fixed part at the end lets a reader find the trailer from the end of
// the file; a reader that walks the block table knows where the last block
// ends and takes a trailer only when it starts exactly there.
constexpr std::string_view TrailerMagic = "TOMESUM1";
constexpr uint16_t TrailerVersion = 1;
constexpr size_t SumSize = 8;
constexpr size_t TrailerFrontSize = 2 * SumSize;                               // headerSum, textSum
constexpr size_t TrailerTailSize = 2 + 2 + 4 + SumSize + TrailerMagic.size();  // version .. magic
constexpr size_t TrailerFixedSize = TrailerFrontSize + TrailerTailSize;

static_assert(TrailerFixedSize == 40);

constexpr uint64_t TrailerSize(uint32_t blockCount) {
    return TrailerFixedSize + uint64_t{SumSize} * blockCount;
}

struct ChecksumTrailer {
    uint64_t headerSum = 0;
    uint64_t textSum = 0;
    std::vector<uint64_t> blockSums;  // one per block
};

// XXH3-64 of bytes (seed 0).
uint64_t ChecksumOf(const void* data, size_t size);

// The sum of a block as stored: its length word (the low and high byte of
// length) followed by its length bytes.
uint64_t BlockChecksum(uint16_t length, const uint8_t* bytes);

// The whole expanded file's sum from the sums of its expanded blocks
// (ChecksumOf each block's bytes): a sum of sums, so that the blocks can be
// summed side by side, on the threads that expand them.
uint64_t TextChecksum(const std::vector<uint64_t>& expandedBlockSums);

// A sum over bytes given in pieces; the result is ChecksumOf their
// concatenation.
class RunningChecksum {
  public:
    RunningChecksum();
    ~RunningChecksum();
    RunningChecksum(const RunningChecksum&) = delete;
    RunningChecksum& operator=(const RunningChecksum&) = delete;
    void Add(const void* data, size_t size);
    uint64_t Value() const;

  private:
    void* state;  // the library's streaming state
};

std::vector<uint8_t> EncodeTrailer(const ChecksumTrailer& trailer);

// The little-endian 64-bit number at in.
uint64_t LoadLe64(const uint8_t* in);

enum class TrailerFault {
    None,
    Absent,        // the bytes are no trailer at all: no magic at their end, not a trailer's size
    Short,         // cut short: the magic with fewer bytes than the fixed part, or (found by the
                   // reader) bytes that start with the file's header sum but have lost their end
    WrongSize,     // trailerSize is not the bytes after the last block, or not 40 + 8n
    WrongCount,    // blockCount is not the header's
    WrongSum,      // trailerSum does not match: some byte of the trailer changed
    WrongMagic,    // the bytes have a trailer's size for the file, but not its magic
    NewerVersion,  // a sound trailer of a version this reader does not know
    OtherFile,     // sound in itself, but its header sum is not this file's header and table
};

// Reads the bytes after the last block of a file of blockCount blocks. A
// trailer is taken only when it fills exactly those bytes. Bytes that end
// with the magic, or have exactly a trailer's size for the file, are taken
// as a trailer, damaged or not; anything else is Absent (trailing data that
// is no trailer). Reads nothing outside bytes.
TrailerFault DecodeTrailer(const uint8_t* bytes, size_t size, uint32_t blockCount, ChecksumTrailer& trailer);

// The fault in words, for a message: "its own checksum does not match".
std::string TrailerFaultText(TrailerFault fault);

}  // namespace tome
