// The encoder's match finder: every recent ring position sits in one of 256
// binary search trees (one per first byte), ordered by the 60-byte key that
// starts at it. Inserting a position reports the longest match met on its
// search path, and a position with an equal key replaces the older node.
#pragma once

#include "common/codec_tables.h"

namespace tome {

// Empties all trees.
void InitMatchTrees(CodecState& state);

// Links ring position r (its key in place in ringBuf) into its tree and sets
// state.matchLen (0, or 3..60) and state.matchPos (distance back minus 1).
void InsertMatchNode(CodecState& state, int r);

// Links r exactly as InsertMatchNode does, for a caller that does not need
// the report: matchLen and matchPos are left with no meaning.
void LinkMatchNode(CodecState& state, int r);

// The same as LinkMatchNode, starting the search from position near, a node
// whose key is known to agree with r's in its first shared bytes (1 up to
// LookAhead - 1; within a match: the position as far back as the match's
// source, and the bytes of the match still ahead), or from a neighbour of
// r - 1 in the key order, one byte on, when r - 1 is held and that is nearer.
// Any such near gives the same tree; one that is in no tree is not used.
// The latter needs the held keys to be windows of one stream round the ring:
// the key of a held q + 1 is the key of a held q one byte on, the copy behind
// the ring included, as the encoder keeps them.
void LinkMatchNodeNear(CodecState& state, int r, int near, int shared);

// Removes position p from its tree; nothing when it is in none.
void DeleteMatchNode(CodecState& state, int p);

}  // namespace tome
