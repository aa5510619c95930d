// The decoder's steps below DecodeBlock: the bit reader and the decoding of
// one symbol or one match position. Internal to the codec; exposed for its
// tests. Every bit taken is counted in bitsTaken.
#pragma once

#include "codec/codec.h"

namespace tome {

// The next bit of the stream; past inLen the stream reads as 0 bits.
int ReadBit(CodecState& state);

// The next 8 bits of the stream, the first the most significant.
int ReadBitsByte(CodecState& state);

// Walks the model's tree to the next symbol (0..313) and counts it.
int DecodeSymbol(CodecState& state);

// The next match distance, 1..4096 (the coded position plus 1).
int DecodeMatchPosition(CodecState& state);

}  // namespace tome
