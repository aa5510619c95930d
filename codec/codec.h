// The block codec: LZSS over a 4096-byte window with a 60-byte look-ahead,
// literals and match lengths in one adaptive Huffman code of 314 symbols,
// match positions in a fixed prefix code plus 6 plain bits. Every block is
// coded from a fresh model and a blank window, so it expands on its own.
//
// All state lives in one CodecState record passed by reference; the codec
// keeps no mutable state of its own, so separate records can code blocks on
// separate threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tome/format_limits.h>

namespace tome {

// Window and match finder.
constexpr int RingSize = 4096;                   // ring positions 0..4095
constexpr int LookAhead = 60;                    // key length and longest match
constexpr int MatchThreshold = 2;                // matches of 1 or 2 bytes are never coded
constexpr int NilNode = RingSize;                // "no node" in the search trees
constexpr int BlankFill = RingSize - LookAhead;  // 4036: blanks before the first byte

// Adaptive Huffman model.
constexpr int SymbolCount = 256 + LookAhead - MatchThreshold;  // 314: bytes, then lengths 3..60
constexpr int NodeCount = 2 * SymbolCount - 1;                 // 627
constexpr int RootNode = NodeCount - 1;                        // 626
constexpr uint16_t FreqLimit = 0x8000;

static_assert(SymbolCount == 314 && NodeCount == 627 && RootNode == 626);

// The worst-case size of a block's compressed form, for blocks of up to
// MaxBlockSize bytes (<tome/format_limits.h>); see block_encoder.cpp for the
// derivation.
size_t MaxEncodedSize(size_t blockSize);

// The decoder copies a match whole, so a damaged stream can overshoot the
// expected size by up to LookAhead - 1 bytes: every output area has that much
// room beyond the bytes it is to receive. The decoder counts its output in 16
// bits, so a block must leave it room for the overshoot too.
constexpr size_t DecodeSlack = LookAhead - 1;  // 59
constexpr size_t MaxDecodableBlockSize = 0xFFFF - DecodeSlack;

struct CodecTables;        // the adaptive Huffman model: what both directions use
struct MatchTables;        // the encoder's window and search trees
struct BestEncoderTables;  // the work areas of EncodeBlockBest, made on its first call
struct BestEncoderTablesDeleter {
    void operator()(BestEncoderTables* tables) const;
};

// What a record is made for. A decoder needs the model alone (about 70 KB);
// the greedy encoder also needs its window and search trees (another 54 KB),
// which a decoder never touches. An encoder's record decodes as well.
enum class CodecRole : uint8_t { Decoder, Encoder };

// Every thread codes with a record of its own, and the records of the
// threads lie side by side in one array; the bit state and the counters
// change on every symbol. A record that shared a cache line with its
// neighbour would have the line bounce between the two cores on every write
// (false sharing: two threads then code no faster than one). Each record
// therefore starts on a boundary of two cache lines of its own, since the
// processor also fetches lines in adjacent pairs, and its size rounds up to
// that boundary. The tables, one allocation each per record, are aligned alike.
constexpr size_t CodecAlignment = 128;

struct alignas(CodecAlignment) CodecState {
    // I/O state: the caller sets it before each block and reads it after
    // (EncodeBlockTo and DecodeBlockTo below do both for a whole block).
    const uint8_t* inBuf = nullptr;  // raw block (encoder) or compressed bytes (decoder)
    uint16_t inLen = 0;              // valid bytes in inBuf
    uint16_t inPos = 0;              // next byte to take from inBuf
    uint8_t* outBuf = nullptr;       // compressed stream (encoder) or expanded bytes (decoder)
    uint16_t outCount = 0;           // bytes written to outBuf so far

    // Bit state.
    uint64_t putBuf = 0;     // encoder: waiting bits, first in bit 63, zeros below
    uint8_t putCount = 0;    // encoder: how many bits wait (0..7 between items)
    uint64_t bitBuf = 0;     // decoder: bits read and not yet taken, next in bit 63
    uint8_t bitCount = 0;    // decoder: valid bits in bitBuf
    uint32_t bitsTaken = 0;  // decoder: bits consumed by symbols and positions this block

    // Match finder results of the last InsertMatchNode.
    uint16_t matchPos = 0;  // distance back minus 1
    uint16_t matchLen = 0;  // 0, or 3..60

    // Tables, owned by the record and reused from block to block; each is
    // taken from the heap when the record is made (std::bad_alloc if not).
    std::unique_ptr<CodecTables> tables;  // always
    std::unique_ptr<MatchTables> trees;   // CodecRole::Encoder only
    std::unique_ptr<BestEncoderTables, BestEncoderTablesDeleter> bestTables;

    CodecState();  // a decoder
    explicit CodecState(CodecRole role);
    ~CodecState();
    CodecState(const CodecState&) = delete;
    CodecState& operator=(const CodecState&) = delete;
};

// count records of one role in one array, each on cache lines of its own.
std::unique_ptr<CodecState[]> MakeCodecStates(size_t count, CodecRole role);

// Compresses inBuf[inPos..inLen) into outBuf from outCount on, and leaves
// inPos at inLen. outBuf must have room for MaxEncodedSize(inLen - inPos)
// bytes, and outCount plus that size must stay within 16 bits (true for any
// block of up to MaxBlockSize bytes coded from outCount 0). An empty block
// codes to nothing. The output depends on the block's bytes alone.
// Needs a record made with CodecRole::Encoder.
void EncodeBlock(CodecState& state);

// The same contract as EncodeBlock, with an optimal parse instead of the
// greedy one: on text about 6% smaller, at about half the speed. Its stream
// decodes with DecodeBlock like any other; its bytes are not EncodeBlock's.
// Its work areas are taken from the heap on the first call and kept; it
// needs no search trees, so a record of either role will do.
void EncodeBlockBest(CodecState& state);

// Expands one block until expected bytes are produced, appending to outBuf
// from outCount on. outBuf must have room for expected + DecodeSlack bytes: a match is
// copied whole, so invalid input can overshoot, and matches are copied a word
// at a time, so even a valid block may scribble up to 7 bytes past expected
// inside that room (outCount still ends at expected). Bits past inLen read as 0;
// afterwards bitsTaken > 8 * inLen tells that the block needed more bits than
// it holds (a valid stream never does). Only inBuf[inPos..inLen) is read. A
// negative expected produces nothing; an expected so large that outCount
// could not count the overshoot (above 0xFFFF - DecodeSlack - outCount) is held to
// that limit, and the caller sees outCount fall short.
void DecodeBlock(CodecState& state, int32_t expected);

// One whole block each way, from the start of the caller's areas: these set
// the I/O state (inPos and outCount 0), run the coder and return outCount.
// The encoders code block[0..size) into out, which has room for
// MaxEncodedSize(size) bytes (outCapacity, checked by assertion). The
// decoder expands in[0..inLen) until expected bytes are produced; out has
// outCapacity bytes of room, and an expected above outCapacity - DecodeSlack
// is held to that, so the caller sees the count fall short instead of a
// write past its area. bitsTaken > 8 * inLen afterwards tells that the block
// needed more bits than it holds.
uint16_t EncodeBlockTo(CodecState& state, const uint8_t* block, uint16_t size, uint8_t* out,
                       size_t outCapacity);
uint16_t EncodeBlockBestTo(CodecState& state, const uint8_t* block, uint16_t size, uint8_t* out,
                           size_t outCapacity);
uint16_t DecodeBlockTo(CodecState& state, const uint8_t* in, uint16_t inLen, uint8_t* out, size_t outCapacity,
                       int32_t expected);

}  // namespace tome
