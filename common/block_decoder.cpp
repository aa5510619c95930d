// The block decoder: reads the bit stream of one block, walks the adaptive
// Huffman tree to each symbol, and expands literals and matches through the
// 4096-byte ring into the caller's output area.
#include <cstring>

#include "common/block_decoder.h"
#include "common/codec.h"
#include "common/codec_tables.h"
#include "common/huffman_model.h"
#include "common/position_code.h"

namespace tome {

// Keeps at least 8 bits in bitBuf (left-aligned, next bit in bit 15), taking
// at most one input byte. Past the input's end the stream reads as 0 bits and
// inPos stays put; no byte outside inBuf[0..inLen) is ever read.
static void RefillBits(CodecState& state) {
    if (state.bitCount <= 8) {
        const uint8_t byte = state.inPos < state.inLen ? state.inBuf[state.inPos++] : 0;
        state.bitBuf = static_cast<uint16_t>(state.bitBuf | (byte << (8 - state.bitCount)));
        state.bitCount = static_cast<uint8_t>(state.bitCount + 8);
    }
}

int ReadBit(CodecState& state) {
    RefillBits(state);
    state.bitCount = static_cast<uint8_t>(state.bitCount - 1);
    const int bit = state.bitBuf >> 15;
    state.bitBuf = static_cast<uint16_t>(state.bitBuf << 1);
    ++state.bitsTaken;
    return bit;
}

int ReadBitsByte(CodecState& state) {
    RefillBits(state);
    state.bitCount = static_cast<uint8_t>(state.bitCount - 8);
    const int byte = state.bitBuf >> 8;
    state.bitBuf = static_cast<uint16_t>(state.bitBuf << 8);
    state.bitsTaken += 8;
    return byte;
}

// Walks from the root, bit 0 to a node's first child and bit 1 to the second,
// until a leaf; then counts the symbol exactly as the encoder did.
int DecodeSymbol(CodecState& state) {
    const CodecTables& t = *state.tables;
    int n = t.huffChild[RootNode];
    while (n < LeafBase)
        n = t.huffChild[n + ReadBit(state)];
    const int symbol = n - LeafBase;
    UpdateHuffModel(state, symbol);
    return symbol;
}

// The first 8 bits hold the prefix code of the upper 6 bits and the first
// of the lower 6; the prefix's length tells how many lower bits follow.
int DecodeMatchPosition(CodecState& state) {
    int e = ReadBitsByte(state);
    const int high = posDecodeHigh[e];
    const int more = posDecodeLen[e] - 2;
    for (int k = 0; k < more; ++k)
        e = 2 * e + ReadBit(state);
    return high * 64 + (e & 63) + 1;
}

// Decodes symbols until expected bytes are produced; a match is always copied
// whole, byte by byte through the ring, so an overlapping source repeats what
// it has just written. The count is tested only before each symbol, so
// invalid input can overshoot expected by up to LookAhead - 1 bytes. To keep
// the 16-bit outCount from wrapping, expected is held to what it can count
// with that overshoot; no valid block comes near it. The ring positions that
// no valid stream reads before writing them start at 0, so even invalid input
// decodes to the same bytes every time.
void DecodeBlock(CodecState& state, int32_t expected) {
    BeginCodecBlock(state);
    InitHuffModel(state);
    CodecTables& t = *state.tables;
    std::memset(t.ringBuf, Blank, BlankFill);
    std::memset(t.ringBuf + BlankFill, 0, RingSize - BlankFill);

    const int32_t countable = 0xFFFF - (LookAhead - 1) - static_cast<int32_t>(state.outCount);
    if (expected > countable) expected = countable;

    int r = BlankFill;
    for (int32_t produced = 0; produced < expected;) {
        const int c = DecodeSymbol(state);
        if (c < 256) {
            state.outBuf[state.outCount++] = static_cast<uint8_t>(c);
            t.ringBuf[r] = static_cast<uint8_t>(c);
            r = (r + 1) & (RingSize - 1);
            ++produced;
        } else {
            const int source = (r - DecodeMatchPosition(state)) & (RingSize - 1);
            const int length = c - MatchSymbolBase;
            for (int k = 0; k < length; ++k) {
                const uint8_t b = t.ringBuf[(source + k) & (RingSize - 1)];
                state.outBuf[state.outCount++] = b;
                t.ringBuf[r] = b;
                r = (r + 1) & (RingSize - 1);
                ++produced;
            }
        }
    }
}

}  // namespace tome
