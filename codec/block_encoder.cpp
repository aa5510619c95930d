// The block encoder: a greedy LZSS parse over the 4096-byte ring, literals
// and match lengths coded with the adaptive Huffman model, match positions
// with the fixed position code. Also the worst-case size of a coded block.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec/block_encoder.h"
#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "codec/huffman_raise.h"
#include "codec/match_finder.h"
#include "codec/position_code.h"

namespace tome {

// Worst-case size of a coded block of n bytes.
//
// Every item costs its symbol code, plus 14 bits at most (an 8-bit prefix and
// 6 plain bits) for a match, which stands for 3 bytes or more. A leaf's weight
// is its count plus 1, so before the t-th symbol of a block (t from 0) the
// root weighs 314 + t, until it reaches FreqLimit; the rebuild then halves it
// and it never exceeds FreqLimit. A block of n bytes has at most n symbols, so
// every code is at most D = MaxHuffCodeLength(min(314 + n - 1, FreqLimit))
// bits (the Fibonacci argument in huffman_model.h). With D >= 7 a match costs
// at most (D + 14) / 3 <= D bits per byte, so n bytes take at most n * D bits,
// plus the fill of the last byte.
//
// For the largest block of the programs, 15360 bytes, the root stays below
// 314 + 15360 = 15674 < Fib(22) = 17711, so D = 19 and a block takes at most
// 36480 bytes, well within the 16-bit length word of the container and the
// 16-bit outCount. A 6000-byte block takes at most 12750 bytes (D = 17).
// Real data needs far less; random bytes grow by about 2%.
constexpr size_t MaxCodeBitsPerByte(size_t blockSize) {
    const size_t rootWeight = std::min<size_t>(SymbolCount + (blockSize > 0 ? blockSize - 1 : 0), FreqLimit);
    return static_cast<size_t>(MaxHuffCodeLength(static_cast<uint32_t>(rootWeight)));
}
static_assert(MaxCodeBitsPerByte(1) >= 7, "a match must never cost more bits per byte than a literal");
static_assert(MaxCodeBitsPerByte(MaxBlockSize) == 19);

constexpr size_t MaxEncodedBytes(size_t blockSize) {
    return (blockSize * MaxCodeBitsPerByte(blockSize) + 7) / 8;
}
static_assert(MaxEncodedBytes(MaxBlockSize) == 36480);
static_assert(MaxEncodedBytes(MaxBlockSize) <= 0xFFFF, "a coded block must fit the 16-bit length word");
static_assert(MaxEncodedBytes(6000) == 12750);

size_t MaxEncodedSize(size_t blockSize) {
    return MaxEncodedBytes(blockSize);
}

static void PutByte(CodecState& state, uint8_t byte) {
    state.outBuf[state.outCount++] = byte;
}

// Appends the n (1..32) low bits of code, the highest first. putBuf holds the
// waiting bits from bit 63 down (at most 7 between calls), zeros below; whole
// bytes go out at once.
static inline void PutCode(CodecState& state, uint32_t code, int n) {
    state.putBuf |= static_cast<uint64_t>(code) << (64 - state.putCount - n);
    int count = state.putCount + n;
    while (count >= 8) {
        PutByte(state, static_cast<uint8_t>(state.putBuf >> 56));
        state.putBuf <<= 8;
        count -= 8;
    }
    state.putCount = static_cast<uint8_t>(count);
}

void PutBits(CodecState& state, int n, uint16_t bits) {
    PutCode(state, static_cast<uint32_t>(bits) >> (16 - n), n);
}

void FlushBits(CodecState& state) {
    if (state.putCount > 0) PutByte(state, static_cast<uint8_t>(state.putBuf >> 56));
}

// The code is the path from the root to the symbol's leaf, an odd node index
// meaning a 1 bit. Walking up from the leaf, the bit of the k-th step lands
// in bit k of the code, so the step out of the root comes out first; the code
// (at most MaxHuffCodeLength(FreqLimit) bits) goes out in one piece. Then the
// model counts the symbol as the decoder does: the leaf trades places for
// about every other symbol, after which the climb leaves the path just walked.
void EncodeSymbol(CodecState& state, int symbol) {
    CodecTables& t = *state.tables;
    const uint16_t* const parent = t.huffParent;
    const int leaf = parent[LeafBase + symbol];
    uint32_t code = 0;
    int length = 0;
    for (int n = leaf; n != RootNode; n = parent[n]) {
        code |= static_cast<uint32_t>(n & 1) << length;
        ++length;
    }
    PutCode(state, code, length);
    if (t.huffFreq[RootNode] == FreqLimit) {
        UpdateHuffModel(state, symbol);  // rebuilds the tree first
    } else {
        RaiseFrom(t, RaiseLeaf(t, leaf));
    }
}
static_assert(MaxHuffCodeLength(FreqLimit) + 7 <= 64 && MaxHuffCodeLength(FreqLimit) <= 32);

// The prefix of p / 64 and the 6 low bits of p, in one piece.
void EncodeMatchPosition(CodecState& state, int p) {
    const int u = p >> PosLowBits;
    const int prefixLength = posCodeLen[u];
    const uint32_t prefix = static_cast<uint32_t>(posCodeBits[u]) >> (8 - prefixLength);
    PutCode(state, (prefix << PosLowBits) | static_cast<uint32_t>(p & ((1 << PosLowBits) - 1)),
            prefixLength + PosLowBits);
}

// The parse. s is the oldest ring position (where the next input byte goes),
// r the current one, always BlankFill positions ahead of s, and len the bytes
// at r, r + 1, ... not yet coded (at most LookAhead, all in the ring). The
// trees hold r and the positions up to BlankFill behind it, and matchLen and
// matchPos describe r. Each step codes the longest match at r (cut to len) or
// one literal, then slides the window over the coded bytes: delete s, store
// the next input byte there (and in the copy past the ring's end for s < 59),
// advance, insert the new r. Once the input is exhausted the look-ahead just
// shrinks. Positions RingSize - LookAhead.. of ringBuf start at 0 in every
// block, so keys that run past the input's end read the same bytes whatever
// the record coded before: the output is a function of the block alone.
//
// Only the insertion of the position that starts the next item needs its
// report; the positions inside a match are linked without one. Every
// position is placed from the in-order neighbours of the position before,
// and the trees come out the same as with a descent from the root for each.
void EncodeBlock(CodecState& state) {
    if (state.inPos >= state.inLen) return;  // nothing to code
    assert(state.trees != nullptr && "EncodeBlock needs a record made with CodecRole::Encoder");
    BeginCodecBlock(state);
    InitHuffModel(state);
    InitMatchTrees(state);
    MatchTables& t = *state.trees;

    int s = 0;
    int r = BlankFill;
    std::memset(t.ringBuf, Blank, BlankFill);
    std::memset(t.ringBuf + BlankFill, 0, sizeof t.ringBuf - BlankFill);

    int len = 0;
    while (len < LookAhead && state.inPos < state.inLen)
        t.ringBuf[r + len++] = state.inBuf[state.inPos++];
    for (int i = 1; i <= LookAhead; ++i)
        LinkMatchNode(state, r - i);
    InsertMatchNode(state, r);

    // One step of the window: the oldest position leaves the trees and the
    // next input byte, if any, takes its place; r advances. Returns whether
    // bytes are left to code at r.
    auto slide = [&] {
        DeleteMatchNode(state, s);
        if (state.inPos < state.inLen) {
            const uint8_t c = state.inBuf[state.inPos++];
            t.ringBuf[s] = c;
            if (s < LookAhead - 1) t.ringBuf[RingSize + s] = c;
        } else {
            --len;
        }
        s = (s + 1) & (RingSize - 1);
        r = (r + 1) & (RingSize - 1);
        return len > 0;
    };
    do {
        if (state.matchLen > len) state.matchLen = static_cast<uint16_t>(len);
        if (state.matchLen <= MatchThreshold) {
            state.matchLen = 1;
            EncodeSymbol(state, t.ringBuf[r]);
        } else {
            EncodeSymbol(state, MatchSymbolBase + state.matchLen);
            EncodeMatchPosition(state, state.matchPos);
        }
        // The window slides over the item's bytes; every position inside a
        // match is linked without a report, the one after the item with one.
        const int last = state.matchLen;
        bool more = true;
        for (int i = 1; i < last && (more = slide()); ++i)
            LinkMatchNodeNear(state, r);
        if (more && slide()) InsertMatchNode(state, r);
    } while (len > 0);
    FlushBits(state);
}

}  // namespace tome
