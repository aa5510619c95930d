// Fuzz target: the block encoder and decoder as a round trip on arbitrary
// blocks of up to MaxBlockSize bytes. The encoder's output area is exactly
// MaxEncodedSize(n) bytes and the decoder's exactly n + 59, both on the heap.
// The plain reference decoder must read the block back as well.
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
    const EncodedBlock packed = EncodeForCheck(codec, block.get(), n, false);
    FUZZ_CHECK(packed.size <= tome::MaxEncodedSize(n));
    if (n == 0) FUZZ_CHECK(packed.size == 0);

    // The compressed form is a function of the block alone: the same record
    // used again, or a fresh one, gives the same bytes.
    FUZZ_CHECK(SameCode(EncodeForCheck(codec, block.get(), n, false), packed));

    // The record that has just encoded decodes too (the tables are shared
    // between the two directions).
    tome::fuzz::CheckStreamDecodes(codec, packed.bytes.get(), packed.size, block.get(), n);
    return 0;
}
