// The calls that code one whole block each way: they set the record's I/O
// state for a block that starts at the beginning of the caller's areas, run
// the coder and give back the count, so callers never set those fields.
#include <cassert>

#include "codec/codec.h"

namespace tome {

namespace {

void SetBlockIo(CodecState& state, const uint8_t* in, uint16_t inLen, uint8_t* out) {
    state.inBuf = in;
    state.inLen = inLen;
    state.inPos = 0;
    state.outBuf = out;
    state.outCount = 0;
}

// One encoder over a whole block into an area of the encoder's bound.
uint16_t EncodeWhole(CodecState& state, const uint8_t* block, uint16_t size, uint8_t* out, size_t outCapacity,
                     void (*encode)(CodecState&)) {
    assert(outCapacity >= MaxEncodedSize(size));
    (void)outCapacity;
    SetBlockIo(state, block, size, out);
    encode(state);
    return state.outCount;
}

}  // namespace

uint16_t EncodeBlockTo(CodecState& state, const uint8_t* block, uint16_t size, uint8_t* out,
                       size_t outCapacity) {
    return EncodeWhole(state, block, size, out, outCapacity, EncodeBlock);
}

uint16_t EncodeBlockBestTo(CodecState& state, const uint8_t* block, uint16_t size, uint8_t* out,
                           size_t outCapacity) {
    return EncodeWhole(state, block, size, out, outCapacity, EncodeBlockBest);
}

uint16_t DecodeBlockTo(CodecState& state, const uint8_t* in, uint16_t inLen, uint8_t* out, size_t outCapacity,
                       int32_t expected) {
    SetBlockIo(state, in, inLen, out);
    const int64_t room = static_cast<int64_t>(outCapacity) - static_cast<int64_t>(DecodeSlack);
    if (expected > room) expected = room > 0 ? static_cast<int32_t>(room) : 0;
    DecodeBlock(state, expected);
    return state.outCount;
}

}  // namespace tome
