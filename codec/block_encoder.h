// The encoder's steps below EncodeBlock: the bit writer and the coding of one
// symbol or one match position. Internal to the codec; exposed for its tests.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace tome {

// Appends the top n (1..16) bits of bits (its other bits 0) to outBuf.
void PutBits(CodecState& state, int n, uint16_t bits);

// Writes the last, partly filled byte, if any, padded with 0 bits.
void FlushBits(CodecState& state);

// Appends the current code of symbol (0..313), whatever its length, and
// counts the symbol in the model.
void EncodeSymbol(CodecState& state, int symbol);

// Appends the code of position p (0..4095): the prefix of p / 64, then the
// 6 low bits.
void EncodeMatchPosition(CodecState& state, int p);

}  // namespace tome
