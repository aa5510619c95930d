// A second block decoder, written plainly from the bit stream's definition
// and sharing no code with the codec: the adaptive Huffman model with its
// rebuild, the fixed position code by its ranges, the ring. The fuzz targets
// compare the codec against it, so that a change to the codec that stays
// consistent with itself but no longer reads the stored format shows up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tome::fuzz {

struct ReferenceResult {
    std::vector<uint8_t> bytes;  // everything produced, overshoot included
    size_t inPos = 0;            // input bytes taken by the bit reader
    uint64_t bitsTaken = 0;      // bits consumed by symbols and positions
};

// Decodes until at least expected bytes are produced (a match is copied
// whole). Bits past size read as 0. Ring positions 4036..4095 start at 0.
ReferenceResult ReferenceDecode(const uint8_t* in, size_t size, int64_t expected);

}  // namespace tome::fuzz
