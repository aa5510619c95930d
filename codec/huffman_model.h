// The adaptive Huffman model that codes literals and match lengths: a tree
// over SymbolCount symbols kept in sibling order (weights ascending with the
// node index, children in pairs 2k, 2k + 1), updated after every symbol by
// the encoder and the decoder alike, so both hold the same tree at each step.
#pragma once

#include <cstdint>

#include "codec/codec_tables.h"

namespace tome {

// Longest code that a tree of root weight rootWeight can give. The model keeps
// sibling order (weights ascend with the node index, a parent above its
// children, children in pairs), and in such a tree a node's uncle weighs at
// least as much as the node: the uncle and the parent are a pair, and the
// node's index is below both. So along the path x0 (a leaf, weight >= 1),
// x1 (>= 2), ..., xd (the root), w(x[i+2]) = w(x[i+1]) + w(uncle of x[i])
// >= w(x[i+1]) + w(x[i]): w(x[i]) >= Fib(i + 2) with Fib(1) = Fib(2) = 1.
// A code of d bits thus needs rootWeight >= Fib(d + 2).
constexpr int MaxHuffCodeLength(uint32_t rootWeight) {
    uint32_t a = 1, b = 2;  // Fib(d + 2), Fib(d + 3)
    int d = 0;
    while (b <= rootWeight) {
        ++d;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    return d;
}
static_assert(MaxHuffCodeLength(2) == 1 && MaxHuffCodeLength(3) == 2 && MaxHuffCodeLength(5) == 3);
static_assert(MaxHuffCodeLength(SymbolCount) >= 9);  // the initial tree has 9-bit codes
static_assert(MaxHuffCodeLength(FreqLimit) == 21);   // the deepest any tree of the model can be

// Builds the initial tree: every symbol of weight 1, symbols 0..115 with
// 9-bit codes and 116..313 with 8-bit codes.
void InitHuffModel(CodecState& state);

// Counts one occurrence of symbol (0..313) and restores sibling order.
void UpdateHuffModel(CodecState& state, int symbol);

// Halves every leaf weight (rounding up) and rebuilds the tree; called by
// UpdateHuffModel when the root's weight has reached FreqLimit.
void RebuildHuffTree(CodecState& state);

}  // namespace tome
