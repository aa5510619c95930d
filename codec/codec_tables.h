// The codec's tables, owned by a CodecState and reused from block to block:
// the adaptive Huffman model, which both directions use, and the encoder's
// window and match search trees, which a decoder's record does without. Not
// part of the programs' interface.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace tome {

// ringBuf holds the 4096-byte ring and, behind it, a copy of its first
// LookAhead - 1 bytes, so that a 60-byte key starting anywhere in the ring
// reads straight through without wrapping.
constexpr int RingBufSize = RingSize + LookAhead - 1;  // 4155

// The match finder compares keys eight bytes at a time, so a key's last word
// may reach up to seven bytes past the copy. Those slack bytes are set once
// per block and never count: a comparison stops at the key's LookAhead bytes.
constexpr int KeyReadSlack = 8;

// Tree roots of the match finder: one per first byte, after NilNode.
constexpr int MatchRootBase = NilNode + 1;           // 4097: root of keys beginning with byte 0
constexpr int MatchLinkCount = MatchRootBase + 256;  // 4353: positions, NilNode, roots

// A node's two child links sit side by side, indexed by the side: the child
// whose keys are smaller, then the one whose keys are greater. A root's only
// link is its Greater one. The same sides index a node's two neighbours in
// its tree's key order: the next smaller key and the next greater one.
constexpr int Smaller = 0;
constexpr int Greater = 1;

// The leaf entry of symbol s in huffParent is LeafBase + s; a huffChild
// value of LeafBase or more marks a leaf (LeafBase + its symbol).
constexpr int LeafBase = NodeCount;  // 627

// Symbols 0..255 are literal bytes; a match of length L (MatchThreshold + 1
// up to LookAhead) is the symbol MatchSymbolBase + L, 256..313.
constexpr int MatchSymbolBase = 256 - (MatchThreshold + 1);  // 253
static_assert(MatchSymbolBase + LookAhead == SymbolCount - 1);

constexpr uint8_t Blank = 0x20;  // the window's content before a block

// A held position's place in its tree besides its children: its parent and
// its two neighbours in the tree's key order, with the number of leading
// bytes its key shares with each of theirs. One record, so that a walk along
// the key order loads one line per step.
struct MatchNode {
    uint16_t next[2];   // the next [Smaller] and [Greater] key, or NilNode at the ends
    uint16_t parent;    // parent position or root, or NilNode when in no tree
    uint8_t shared[2];  // bytes shared with next[side]'s key: 1..59, or 0 when it is NilNode
};
static_assert(sizeof(MatchNode) == 8);

struct alignas(CodecAlignment) CodecTables {
    // Adaptive Huffman model.
    uint16_t huffFreq[NodeCount + 1];              // node weights; entry 627 is the 0xFFFF sentinel
    uint16_t huffParent[NodeCount + SymbolCount];  // parent of node n; then the leaf of symbol s
    uint16_t huffChild[NodeCount];                 // first child (bit 0), or LeafBase + symbol
    uint16_t huffRunEnd[FreqLimit + 2];            // per weight present: its last node; then a spare entry
};

// The greedy encoder's own tables. The decoder keeps no window of its own:
// its output is the window (see block_decoder.cpp).
struct alignas(CodecAlignment) MatchTables {
    // Window.
    uint8_t ringBuf[RingBufSize + KeyReadSlack];  // ring 0..4095, a copy of 0..58, then slack

    // Match search trees.
    uint16_t matchChild[MatchLinkCount][2];  // [Smaller], [Greater] children; NilNode's take stray writes
    MatchNode matchNode[RingSize + 1];       // parent and key-order links; NilNode's take stray writes
};

// Resets the bit state, the match results and bitsTaken for a new block.
// The tables keep their contents; each coder sets up what a block needs.
void BeginCodecBlock(CodecState& state);

}  // namespace tome
