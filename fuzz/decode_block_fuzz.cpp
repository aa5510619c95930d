// Fuzz target: the block decoder on arbitrary bytes. The first two bytes
// (little-endian) are the expected size, the rest is the compressed block.
// The output area is exactly expected + 59 bytes on the heap, so any write
// past the room the decoder promises to need is caught by AddressSanitizer,
// and the result must be the reference decoder's, bit for bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference_decoder.h"

namespace {

constexpr int32_t Overshoot = tome::LookAhead - 1;  // a match is copied whole
// DecodeBlock holds expected to what the 16-bit outCount can count with the
// overshoot (outCount starts at 0 here).
constexpr int32_t Countable = 0xFFFF - Overshoot;

struct Decoded {
    std::unique_ptr<uint8_t[]> bytes;
    uint16_t outCount = 0;
    uint16_t inPos = 0;
    uint32_t bitsTaken = 0;
};

Decoded Decode(tome::CodecState& codec, const uint8_t* in, uint16_t inLen, int32_t expected) {
    Decoded d;
    d.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(expected + Overshoot));
    d.outCount = tome::DecodeBlockTo(codec, in, inLen, d.bytes.get(),
                                     static_cast<size_t>(expected + Overshoot), expected);
    d.inPos = codec.inPos;
    d.bitsTaken = codec.bitsTaken;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t expected = data[0] | data[1] << 8;
    // The compressed bytes get a heap copy of their own exact length, so a
    // read past inLen is caught as well.
    const size_t inSize = size - 2 > 0xFFFF ? 0xFFFF : size - 2;
    auto in = std::make_unique<uint8_t[]>(inSize);
    std::memcpy(in.get(), data + 2, inSize);
    const uint16_t inLen = static_cast<uint16_t>(inSize);

    tome::CodecState codec;
    Decoded first = Decode(codec, in.get(), inLen, expected);
    const int32_t target = expected < Countable ? expected : Countable;
    FUZZ_CHECK(first.outCount >= target);
    FUZZ_CHECK(first.outCount <= target + Overshoot);
    FUZZ_CHECK(first.inPos <= inLen);
    // Every symbol takes at least one bit; at least one symbol per 60 bytes.
    FUZZ_CHECK(first.bitsTaken >= static_cast<uint32_t>(first.outCount + 59) / 60);
    if (expected == 0) FUZZ_CHECK(first.bitsTaken == 0 && first.inPos == 0);

    // The same bytes and bits as the plain reference decoder. The input
    // position may run ahead of the bits taken (the bit reader may hold up to
    // a word in advance), but never behind them and never past inLen.
    const tome::fuzz::ReferenceResult reference = tome::fuzz::ReferenceDecode(in.get(), inLen, target);
    FUZZ_CHECK(reference.bytes.size() == first.outCount);
    FUZZ_CHECK(first.outCount == 0 ||
               std::memcmp(reference.bytes.data(), first.bytes.get(), first.outCount) == 0);
    FUZZ_CHECK(reference.bitsTaken == first.bitsTaken);
    FUZZ_CHECK(first.inPos >= std::min<uint64_t>(inLen, (first.bitsTaken + 7) / 8));

    // The same record again: each block starts from the same state, so
    // invalid input decodes to the same bytes every time. (Skipped for the
    // largest sizes, where it would halve the speed for little coverage.)
    if (expected <= 16384) {
        Decoded again = Decode(codec, in.get(), inLen, expected);
        FUZZ_CHECK(again.outCount == first.outCount && again.bitsTaken == first.bitsTaken);
        FUZZ_CHECK(std::memcmp(again.bytes.get(), first.bytes.get(), first.outCount) == 0);
    }
    return 0;
}
