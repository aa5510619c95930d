// The encoder's match finder: every recent ring position sits in one of 256
// binary search trees (one per first byte), ordered by the 60-byte key that
// starts at it. Inserting a position reports the longest match met on its
// search path, and a position with an equal key replaces the older node.
#pragma once

#include "codec/codec_tables.h"

namespace tome {

// Empties all trees.
void InitMatchTrees(CodecState& state);

// Links ring position r (its key in place in ringBuf) into its tree and sets
// state.matchLen (0, or 3..60) and state.matchPos (distance back minus 1).
// Finds r's place from the neighbours of r - 1 as LinkMatchNodeNear does.
void InsertMatchNode(CodecState& state, int r);

// Links r exactly as InsertMatchNode does, by the descent from the root, for
// a caller that does not need the report: matchLen and matchPos are left with
// no meaning.
void LinkMatchNode(CodecState& state, int r);

// The same as LinkMatchNode, starting from the neighbours of r - 1 in the key
// order when r - 1 is held (in the encoder: the position linked just before),
// and from the root otherwise.
void LinkMatchNodeNear(CodecState& state, int r);

// Removes position p from its tree; nothing when it is in none.
void DeleteMatchNode(CodecState& state, int p);

}  // namespace tome
