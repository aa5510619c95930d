// The checked expansion of one block of a compressed help file, the one that
// every reader uses: the expander, the random-access reader and the full
// check. A sound stream gives exactly the block's size and never needs the
// zero bits that the decoder supplies past the block's own bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace tome {

enum class BlockFault {
    None,
    WrongSize,    // the stream gave more or fewer bytes than the block holds
    TooManyBits,  // the stream needed bits beyond its own bytes
};

struct BlockExpansion {
    BlockFault fault = BlockFault::None;
    uint16_t produced = 0;  // bytes the stream gave (expected when sound)
};

// Expands data[0..length) into out, which has room for outCapacity bytes,
// at least expected + DecodeSlack.
BlockExpansion ExpandCheckedBlock(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                  size_t outCapacity, uint16_t expected);

// Expands only the front of a block, data[0..length), until at least wanted
// bytes are in out (room for wanted + DecodeSlack): an adaptive stream's
// front depends on nothing after it. The back is not looked at, so the only
// fault a front can show is TooManyBits; produced may pass wanted by the
// last match's overshoot.
BlockExpansion ExpandBlockFront(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                size_t outCapacity, uint16_t wanted);

}  // namespace tome
