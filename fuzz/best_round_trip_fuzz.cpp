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
#include "fuzz/reference_decoder.h"

namespace {

struct Encoded {
    std::unique_ptr<uint8_t[]> bytes;
    uint16_t size = 0;
};

Encoded Encode(tome::CodecState& codec, const uint8_t* block, uint16_t n, bool best) {
    Encoded e;
    e.bytes = std::make_unique<uint8_t[]>(tome::MaxEncodedSize(n));
    codec.inBuf = block;
    codec.inLen = n;
    codec.inPos = 0;
    codec.outBuf = e.bytes.get();
    codec.outCount = 0;
    if (best) {
        tome::EncodeBlockBest(codec);
    } else {
        tome::EncodeBlock(codec);
    }
    FUZZ_CHECK(codec.inPos == n);
    e.size = codec.outCount;
    return e;
}

bool Same(const Encoded& a, const Encoded& b) {
    return a.size == b.size && std::memcmp(a.bytes.get(), b.bytes.get(), a.size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t n = static_cast<uint16_t>(size > tome::MaxBlockSize ? tome::MaxBlockSize : size);
    auto block = std::make_unique<uint8_t[]>(n);
    std::memcpy(block.get(), data, n);

    tome::CodecState codec;
    const Encoded packed = Encode(codec, block.get(), n, true);
    FUZZ_CHECK(packed.size <= tome::MaxEncodedSize(n));
    if (n == 0) FUZZ_CHECK(packed.size == 0);

    // A function of the block alone: the same record again gives the same
    // bytes, and the greedy encoder on that record gives a fresh record's.
    FUZZ_CHECK(Same(Encode(codec, block.get(), n, true), packed));
    tome::CodecState fresh;
    FUZZ_CHECK(Same(Encode(codec, block.get(), n, false), Encode(fresh, block.get(), n, false)));

    // Decode from a copy of exactly the compressed length, with the record
    // that has just encoded.
    auto in = std::make_unique<uint8_t[]>(packed.size);
    std::memcpy(in.get(), packed.bytes.get(), packed.size);
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(n) + tome::LookAhead - 1);
    codec.inBuf = in.get();
    codec.inLen = packed.size;
    codec.inPos = 0;
    codec.outBuf = out.get();
    codec.outCount = 0;
    tome::DecodeBlock(codec, n);
    FUZZ_CHECK(codec.outCount == n);
    FUZZ_CHECK(std::memcmp(out.get(), block.get(), n) == 0);
    FUZZ_CHECK(codec.bitsTaken <= 8u * packed.size);
    // The stream ends in its last byte: no whole byte is padding.
    FUZZ_CHECK(packed.size == 0 || codec.bitsTaken > 8u * (packed.size - 1u));

    // The stream is the stored format: the reference decoder, which starts
    // ring positions 4036..4095 at 0, reads the block back too, so no match
    // reaches a position that the block has not written.
    const tome::fuzz::ReferenceResult reference = tome::fuzz::ReferenceDecode(in.get(), packed.size, n);
    FUZZ_CHECK(reference.bytes.size() == n);
    FUZZ_CHECK(n == 0 || std::memcmp(reference.bytes.data(), block.get(), n) == 0);
    FUZZ_CHECK(reference.bitsTaken == codec.bitsTaken);
    return 0;
}
