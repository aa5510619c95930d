// The decoding half of the encoder fuzz targets: a stream an encoder wrote
// for a block must decode back to the block with our decoder (from a copy of
// exactly its length, without padding bytes) and with the plain reference
// decoder, taking the same bits.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace tome::fuzz {

// codec is a record that may have just encoded; stream holds size bytes.
void CheckStreamDecodes(CodecState& codec, const uint8_t* stream, uint16_t size, const uint8_t* block,
                        uint16_t n);

}  // namespace tome::fuzz
