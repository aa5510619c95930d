// The two halves of the encoder fuzz targets: a block coded by either
// encoder into an area of exactly its bound, and the check that the stream
// decodes back to the block with our decoder (from a copy of exactly its
// length, without padding bytes) and with the plain reference decoder,
// taking the same bits.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/codec.h"

namespace tome::fuzz {

// A coded block, in an area of exactly MaxEncodedSize(n) bytes on the heap.
struct EncodedBlock {
    std::unique_ptr<uint8_t[]> bytes;
    uint16_t size = 0;
};

// Codes the n bytes of block with the record, by the optimal-parse encoder
// with best, else the greedy one; every byte must be taken.
EncodedBlock EncodeForCheck(CodecState& codec, const uint8_t* block, uint16_t n, bool best);
bool SameCode(const EncodedBlock& a, const EncodedBlock& b);

// codec is a record that may have just encoded; stream holds size bytes.
void CheckStreamDecodes(CodecState& codec, const uint8_t* stream, uint16_t size, const uint8_t* block,
                        uint16_t n);

}  // namespace tome::fuzz
