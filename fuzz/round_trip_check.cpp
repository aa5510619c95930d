// EncodeForCheck and CheckStreamDecodes: a block through an encoder, and
// both decoders on its stream.
#include "fuzz/round_trip_check.h"

#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "fuzz/reference_decoder.h"

namespace tome::fuzz {

EncodedBlock EncodeForCheck(CodecState& codec, const uint8_t* block, uint16_t n, bool best) {
    EncodedBlock e;
    e.bytes = std::make_unique<uint8_t[]>(MaxEncodedSize(n));
    const size_t room = MaxEncodedSize(n);
    e.size = best ? EncodeBlockBestTo(codec, block, n, e.bytes.get(), room)
                  : EncodeBlockTo(codec, block, n, e.bytes.get(), room);
    FUZZ_CHECK(codec.inPos == n);
    return e;
}

bool SameCode(const EncodedBlock& a, const EncodedBlock& b) {
    return a.size == b.size && std::memcmp(a.bytes.get(), b.bytes.get(), a.size) == 0;
}

void CheckStreamDecodes(CodecState& codec, const uint8_t* stream, uint16_t size, const uint8_t* block,
                        uint16_t n) {
    // A copy of exactly the compressed length, and an output area of exactly
    // n + DecodeSlack bytes, both on the heap.
    auto in = std::make_unique<uint8_t[]>(size);
    std::memcpy(in.get(), stream, size);
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(n) + DecodeSlack);
    FUZZ_CHECK(DecodeBlockTo(codec, in.get(), size, out.get(), static_cast<size_t>(n) + DecodeSlack, n) == n);
    FUZZ_CHECK(std::memcmp(out.get(), block, n) == 0);
    FUZZ_CHECK(codec.bitsTaken <= 8u * size);
    // The stream ends in its last byte: no whole byte is padding.
    FUZZ_CHECK(size == 0 || codec.bitsTaken > 8u * (size - 1u));

    // The stream is the stored format: the reference decoder, which starts
    // ring positions 4036..4095 at 0, reads the block back too, so no match
    // reaches a position that the block has not written.
    const ReferenceResult reference = ReferenceDecode(in.get(), size, n);
    FUZZ_CHECK(reference.bytes.size() == n);
    FUZZ_CHECK(n == 0 || std::memcmp(reference.bytes.data(), block, n) == 0);
    FUZZ_CHECK(reference.bitsTaken == codec.bitsTaken);
}

}  // namespace tome::fuzz
