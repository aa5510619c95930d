// The block decoder: reads the bit stream of one block, walks the adaptive
// Huffman tree to each symbol, and expands literals and matches straight into
// the caller's output area.
#include <cstring>

#include "codec/block_decoder.h"
#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "codec/huffman_raise.h"
#include "codec/position_code.h"

namespace tome {

namespace {

// The bit reader, held in locals while a block is decoded. buf keeps the
// stream's next bits left-aligned (the next bit is bit 63), and count of them
// are valid. The bits below those are either 0 or the stream's following bits,
// each in its own place: a refill ORs the stream's bits into their places, so
// such bits stay as they are. Past inLen the stream reads as 0 bits, and no
// byte outside inBuf[0..inLen) is ever read.
struct BitReader {
    const uint8_t* in;
    uint32_t inLen;
    uint32_t inPos;  // next byte not yet in buf's valid bits
    uint64_t buf;
    uint32_t count;
    uint32_t taken;  // bits consumed: the block's bitsTaken
};

// A refill leaves at least RefillBits valid bits. An item takes at most a
// symbol code and a position code, so one refill before each item is enough.
constexpr uint32_t RefillBits = 57;
constexpr uint32_t MaxPositionBits = 8 + PosLowBits;
static_assert(MaxHuffCodeLength(FreqLimit) + MaxPositionBits <= RefillBits);

BitReader LoadReader(const CodecState& state) {
    return {state.inBuf, state.inLen, state.inPos, state.bitBuf, state.bitCount, state.bitsTaken};
}

void StoreReader(CodecState& state, const BitReader& br) {
    state.inPos = static_cast<uint16_t>(br.inPos);
    state.bitBuf = br.buf;
    state.bitCount = static_cast<uint8_t>(br.count);
    state.bitsTaken = br.taken;
}

inline void Refill(BitReader& br) {
    if (br.count >= RefillBits) return;
    if (br.inPos + 8 <= br.inLen) {
        // Eight bytes at once, first byte on top; the whole bytes that fit
        // are counted, the rest of the word lands in place for the next time.
        uint64_t word;
        std::memcpy(&word, br.in + br.inPos, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        br.buf |= word >> br.count;
        const uint32_t bytes = (63 - br.count) >> 3;
        br.inPos += bytes;
        br.count += 8 * bytes;
        return;
    }
    while (br.count < RefillBits) {
        const uint64_t byte = br.inPos < br.inLen ? br.in[br.inPos++] : 0;
        br.buf |= byte << (56 - br.count);
        br.count += 8;
    }
}

inline uint32_t TakeBits(BitReader& br, uint32_t n) {
    const uint32_t bits = static_cast<uint32_t>(br.buf >> (64 - n));
    br.buf <<= n;
    br.count -= n;
    br.taken += n;
    return bits;
}

// Walks from the root, bit 0 to a node's first child and bit 1 to the second,
// until a leaf; then counts the symbol exactly as the encoder did. Needs a
// refilled reader. On text the leaf trades places in the update for about
// every other symbol (57% on the corpus), after which the climb leaves the
// path just walked, so the path is not kept: the update climbs from the leaf
// through the parent links. MayRebuild tells
// whether the root can have reached FreqLimit: a block of fewer symbols than
// FreqLimit - SymbolCount never rebuilds its tree, and its loop leaves the
// test out. Inline, so that the reader stays in registers.
template <bool MayRebuild>
[[gnu::always_inline]] inline int WalkSymbol(CodecState& state, CodecTables& t, BitReader& br) {
    const uint16_t* const child = t.huffChild;
    size_t n = child[RootNode];  // unsigned and wide: no widening in the load chain
    size_t node;                 // the node whose link n is: at the end, the leaf
    uint32_t depth = 0;
    do {
        node = n + static_cast<size_t>(br.buf >> 63);
        br.buf <<= 1;
        ++depth;
        n = child[node];
    } while (n < LeafBase);
    br.count -= depth;
    br.taken += depth;

    // The walk ends on the symbol's leaf, which is what huffParent[n] would
    // give: the climb starts without that load.
    const int symbol = static_cast<int>(n) - LeafBase;
    if (MayRebuild && t.huffFreq[RootNode] == FreqLimit) {
        UpdateHuffModel(state, symbol);  // rebuilds the tree first
    } else {
        RaiseFrom(t, RaiseLeaf(t, static_cast<int>(node)));
    }
    return symbol;
}

// The first 8 bits hold the prefix code of the upper 6 bits and the first
// of the lower 6; the prefix's length tells how many lower bits follow.
// Needs a reader with MaxPositionBits valid bits.
inline int WalkPosition(BitReader& br) {
    const uint32_t e = TakeBits(br, 8);
    const int high = posDecodeHigh[e];
    const uint32_t more = posDecodeLen[e] - 2u;
    const uint32_t low = more == 0 ? e : (e << more) | TakeBits(br, more);
    return high * 64 + static_cast<int>(low & 63) + 1;
}

}  // namespace

int ReadBit(CodecState& state) {
    BitReader br = LoadReader(state);
    Refill(br);
    const int bit = static_cast<int>(TakeBits(br, 1));
    StoreReader(state, br);
    return bit;
}

int ReadBitsByte(CodecState& state) {
    BitReader br = LoadReader(state);
    Refill(br);
    const int byte = static_cast<int>(TakeBits(br, 8));
    StoreReader(state, br);
    return byte;
}

int DecodeSymbol(CodecState& state) {
    BitReader br = LoadReader(state);
    Refill(br);
    const int symbol = WalkSymbol<true>(state, *state.tables, br);
    StoreReader(state, br);
    return symbol;
}

int DecodeMatchPosition(CodecState& state) {
    BitReader br = LoadReader(state);
    Refill(br);
    const int distance = WalkPosition(br);
    StoreReader(state, br);
    return distance;
}

namespace {

// The block loop: decodes items until expected bytes are produced and
// returns how many were (a match is always copied whole, so invalid input can
// overshoot by up to LookAhead - 1 bytes).
//
// The window is the output itself: the byte d places back in the 4096-byte
// ring is the byte d places back in this call's output whenever the call has
// produced d bytes or more (a ring position is overwritten only 4096 bytes
// later). Before that the ring position has not been written in this block and
// holds its initial content: the blank below BlankFill, 0 above it, as a ring
// that starts every block that way would. A match copies byte after byte when
// its source overlaps what it writes, so an overlap repeats what was just
// written; otherwise it is one plain copy.
template <bool MayRebuild>
int32_t DecodeItems(CodecState& state, BitReader& br, uint8_t* const start, const int32_t expected) {
    CodecTables& t = *state.tables;
    int32_t produced = 0;
    // Up to this output count a match may be copied in whole words: the
    // caller's room of expected + LookAhead - 1 bytes takes the longest
    // match rounded up to words.
    constexpr int32_t WordSize = 8;
    constexpr int32_t MatchWords = (LookAhead + WordSize - 1) / WordSize * WordSize;
    // (A negative expected produces nothing and must not overflow here.)
    const int32_t wordsUpTo = expected > 0 ? expected - (MatchWords - (LookAhead - 1)) : -1;
    while (produced < expected) {
        Refill(br);
        const int c = WalkSymbol<MayRebuild>(state, t, br);
        if (c < 256) {
            start[produced++] = static_cast<uint8_t>(c);
            continue;
        }
        const int32_t distance = WalkPosition(br);
        const int32_t length = c - MatchSymbolBase;
        uint8_t* const to = start + produced;
        if (distance <= produced && distance >= WordSize && produced <= wordsUpTo) {
            // Eight bytes at a time, the last word running past the match:
            // each word's source lies at least a word back, so it is already
            // final even when source and match overlap.
            const uint8_t* const from = to - distance;
            for (int32_t k = 0; k < length; k += WordSize) {
                uint64_t word;
                std::memcpy(&word, from + k, WordSize);
                std::memcpy(to + k, &word, WordSize);
            }
        } else if (distance <= produced) {
            const uint8_t* const from = to - distance;
            if (distance >= length) {
                std::memcpy(to, from, static_cast<size_t>(length));
            } else {
                for (int32_t k = 0; k < length; ++k)
                    to[k] = from[k];
            }
        } else {
            // The source begins before this block's first byte: the ring's
            // initial content, then (for a long enough match) the output.
            for (int32_t k = 0; k < length; ++k) {
                const int32_t at = produced + k - distance;
                to[k] = at >= 0 ? start[at] : at >= -BlankFill ? Blank : 0;
            }
        }
        produced += length;
    }
    return produced;
}

}  // namespace

// To keep the 16-bit outCount from wrapping, expected is held to what it can
// count with a match's overshoot; no valid block comes near it.
void DecodeBlock(CodecState& state, int32_t expected) {
    BeginCodecBlock(state);
    InitHuffModel(state);

    const int32_t countable = 0xFFFF - (LookAhead - 1) - static_cast<int32_t>(state.outCount);
    if (expected > countable) expected = countable;

    // Every symbol yields a byte or more, so a block decodes at most expected
    // symbols, and the root's weight, SymbolCount before the first, grows by
    // one per symbol.
    constexpr int32_t SymbolsBeforeLimit = FreqLimit - SymbolCount;
    uint8_t* const start = state.outBuf + state.outCount;
    BitReader br = LoadReader(state);
    const int32_t produced = expected <= SymbolsBeforeLimit ? DecodeItems<false>(state, br, start, expected)
                                                            : DecodeItems<true>(state, br, start, expected);
    StoreReader(state, br);
    state.outCount = static_cast<uint16_t>(state.outCount + produced);
}

}  // namespace tome
