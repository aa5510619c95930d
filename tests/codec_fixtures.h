// Blocks for the codec tests that probe the encoders' worst case.
#pragma once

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

}  // namespace tome::test
