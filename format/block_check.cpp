// One block through the decoder, then the two checks that tell a sound
// stream from a damaged one.
#include "format/block_check.h"

#include <cassert>

namespace tome {

// Runs one block through the decoder and judges the result by the byte count it returns and the
// bit count it leaves in codec, so bitsTaken has to be read before the codec decodes anything
// else.
BlockExpansion ExpandCheckedBlock(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                  size_t outCapacity, uint16_t expected) {
    assert(outCapacity >= expected + DecodeSlack);
    BlockExpansion result;
    result.produced = DecodeBlockTo(codec, data, length, out, outCapacity, expected);
    if (result.produced != expected) {
        result.fault = BlockFault::WrongSize;
    } else if (codec.bitsTaken > 8u * length) {
        // Tested only once the size is right, so a stream wrong in both ways reports WrongSize.
        // With length 3, 24 bits pass and 25 do not.
        result.fault = BlockFault::TooManyBits;
    }
    return result;
}

BlockExpansion ExpandBlockFront(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                size_t outCapacity, uint16_t wanted) {
    assert(outCapacity >= wanted + DecodeSlack);
    BlockExpansion result;
    result.produced = DecodeBlockTo(codec, data, length, out, outCapacity, wanted);
    if (codec.bitsTaken > 8u * length) result.fault = BlockFault::TooManyBits;
    return result;
}

}  // namespace tome
