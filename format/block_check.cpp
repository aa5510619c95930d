// One block through the decoder, then the two checks that tell a sound
// stream from a damaged one.
#include "format/block_check.h"

#include <cassert>

namespace tome {

namespace {

void Decode(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out, size_t outCapacity,
            uint16_t expected) {
    // A match begun just before expected may run past it, so out needs the slack. With NDEBUG the
    // assert vanishes and the caller alone must keep this rule.
    assert(outCapacity >= expected + DecodeSlack);
    (void)outCapacity;
    codec.inBuf = data;
    codec.inLen = length;
    codec.inPos = 0;
    codec.outBuf = out;
    codec.outCount = 0;
    DecodeBlock(codec, expected);
}

}  // namespace

BlockExpansion ExpandCheckedBlock(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                  size_t outCapacity, uint16_t expected) {
    Decode(codec, data, length, out, outCapacity, expected);
    BlockExpansion result;
    result.produced = codec.outCount;
    // The size is tested first, so a stream with both faults reports WrongSize.
    if (codec.outCount != expected) {
        result.fault = BlockFault::WrongSize;
    } else if (codec.bitsTaken > 8u * length) {
        // With length 3 the stream owns 24 bits: bitsTaken 24 passes, 25 lands here.
        result.fault = BlockFault::TooManyBits;
    }
    return result;
}

BlockExpansion ExpandBlockFront(CodecState& codec, const uint8_t* data, uint16_t length, uint8_t* out,
                                size_t outCapacity, uint16_t wanted) {
    Decode(codec, data, length, out, outCapacity, wanted);
    BlockExpansion result;
    result.produced = codec.outCount;
    // produced is not compared with wanted: for wanted 100, a last match may leave it at 105.
    if (codec.bitsTaken > 8u * length) result.fault = BlockFault::TooManyBits;
    return result;
}

}  // namespace tome
