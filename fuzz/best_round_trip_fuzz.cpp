// Fuzz target: the optimal-parse encoder as a round trip on arbitrary blocks
// of up to MaxBlockSize bytes. The encoder's output area is exactly
// MaxEncodedSize(n) bytes and the decoder's exactly n + 59, both on the heap.
// Our decoder and the plain reference decoder must both read the block back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/round_trip_check.h"

using tome::fuzz::EncodedBlock;
using tome::fuzz::EncodeForCheck;
using tome::fuzz::SameCode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t n = static_cast<uint16_t>(size > tome::MaxBlockSize ? tome::MaxBlockSize : size);
    auto block = std::make_unique<uint8_t[]>(n);
    std::memcpy(block.get(), data, n);

    tome::CodecState codec(tome::CodecRole::Encoder);
    const EncodedBlock packed = EncodeForCheck(codec, block.get(), n, true);
    FUZZ_CHECK(packed.size <= tome::MaxEncodedSize(n));
    if (n == 0) FUZZ_CHECK(packed.size == 0);

    // A function of the block alone: the same record again gives the same
    // bytes, and the greedy encoder on that record gives a fresh record's.
    FUZZ_CHECK(SameCode(EncodeForCheck(codec, block.get(), n, true), packed));
    tome::CodecState fresh(tome::CodecRole::Encoder);
    FUZZ_CHECK(
        SameCode(EncodeForCheck(codec, block.get(), n, false), EncodeForCheck(fresh, block.get(), n, false)));

    // The record that has just encoded decodes too (the tables are shared
    // between the two directions).
    tome::fuzz::CheckStreamDecodes(codec, packed.bytes.get(), packed.size, block.get(), n);
    return 0;
}
