// Whole blocks through the codec for the tests: one call per encoder and one
// for the decoder, each setting the record's input and output for a block,
// and the items of a coded block read back with the decoder's own steps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/block_decoder.h"
#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "tests/test_support.h"

namespace tome::test {

namespace detail {

// Codes the block with one encoder into an area of the bound and one
// sentinel byte more, and checks the encoder's side of the contract: every
// byte taken, the bound kept, nothing written past outCount. The optimal
// parse with a chosen number of rounds has no whole-block call, so the
// record's I/O state is set here for both.
template <typename Run>
Bytes EncodeChecked(CodecState& state, const Bytes& block, Run run) {
    Bytes out(MaxEncodedSize(block.size()) + 1, 0xAA);
    state.inBuf = block.data();
    state.inLen = static_cast<uint16_t>(block.size());
    state.inPos = 0;
    state.outBuf = out.data();
    state.outCount = 0;
    run(state);
    EXPECT_EQ(state.inPos, block.size());
    EXPECT_LE(state.outCount, MaxEncodedSize(block.size()));
    EXPECT_EQ(out[state.outCount], 0xAA) << "wrote past outCount";
    out.resize(state.outCount);
    return out;
}

}  // namespace detail

// The greedy encoder (TOMEPK's).
inline Bytes EncodeGreedy(CodecState& state, const Bytes& block) {
    return detail::EncodeChecked(state, block, [&block](CodecState& s) {
        EncodeBlockTo(s, block.data(), static_cast<uint16_t>(block.size()), s.outBuf,
                      MaxEncodedSize(block.size()));
    });
}

// The optimal-parse encoder; 0 rounds is the longest-match start alone.
inline Bytes EncodeBest(CodecState& state, const Bytes& block, int rounds = BestParseRounds) {
    return detail::EncodeChecked(state, block, [rounds](CodecState& s) { EncodeBlockBestRounds(s, rounds); });
}

// Decodes into an area of exactly expected + 59 bytes, as the decoder's
// contract asks (more would hide an overrun from the sanitizers), and
// returns what was produced. expected may be 0 or negative.
inline Bytes DecodeExactly(CodecState& state, const Bytes& coded, int32_t expected) {
    Bytes out(static_cast<size_t>(std::max<int32_t>(expected, 0)) + LookAhead - 1);
    out.resize(DecodeBlockTo(state, coded.data(), static_cast<uint16_t>(coded.size()), out.data(), out.size(),
                             expected));
    return out;
}

// An item of a coded block: its symbol, the match distance (0 for a
// literal) and the offset of the item's first byte in the block.
struct Item {
    int symbol;
    int distance;
    size_t offset;
};

inline std::vector<Item> Items(const Bytes& coded, size_t blockSize) {
    CodecState state;
    state.inBuf = coded.data();
    state.inLen = static_cast<uint16_t>(coded.size());
    InitHuffModel(state);
    std::vector<Item> items;
    for (size_t offset = 0; offset < blockSize;) {
        const int symbol = DecodeSymbol(state);
        const int distance = symbol < 256 ? 0 : DecodeMatchPosition(state);
        items.push_back({symbol, distance, offset});
        offset += symbol < 256 ? 1 : static_cast<size_t>(symbol - MatchSymbolBase);
    }
    return items;
}

}  // namespace tome::test
