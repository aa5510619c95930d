// Blocks for the codec tests: the one that probes the encoders' worst case,
// repeats at a distance, short periods and a two-letter alphabet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "tests/test_support.h"

namespace tome::test {

// A block of MaxBlockSize bytes that always holds the byte whose code is
// longest in a model fed the same literals: the block that comes closest to
// the encoders' bound (matches only make such a block shorter).
inline Bytes RarestBytesBlock() {
    CodecState model;
    InitHuffModel(model);
    Bytes rare(MaxBlockSize);
    for (uint8_t& byte : rare) {
        int best = 0;
        size_t bestLength = 0;
        for (int s = 0; s < 256; ++s) {
            size_t length = 0;
            for (int n = model.tables->huffParent[LeafBase + s]; n != RootNode;
                 n = model.tables->huffParent[n])
                ++length;
            if (length > bestLength) best = s, bestLength = length;
        }
        byte = static_cast<uint8_t>(best);
        UpdateHuffModel(model, best);
    }
    return rare;
}

// A repeat of 30 random bytes distance bytes after their first occurrence.
inline Bytes RepeatAt(size_t distance) {
    Bytes block = RandomBytes(distance, distance + 30);
    std::copy(block.begin(), block.begin() + 30, block.begin() + static_cast<long>(distance));
    return block;
}

inline Bytes Periodic(size_t period, size_t n) {
    const Bytes pattern = RandomBytes(period, period);
    Bytes block(n);
    for (size_t i = 0; i < n; ++i)
        block[i] = pattern[i % period];
    return block;
}

// Random bytes from a two-letter alphabet: matches of every length at many
// distances, so the lists are long and the nearest distance differs by length.
inline Bytes TwoLetters(size_t n) {
    Bytes block = RandomBytes(2, n);
    for (uint8_t& b : block)
        b = (b & 1) ? 'a' : 'b';
    return block;
}

}  // namespace tome::test
