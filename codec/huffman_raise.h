// The model's climb from a leaf to the root after one symbol, inline for the
// coders' inner loops. Internal to the model and the two coders; the model's
// interface is huffman_model.h.
#pragma once

#include <cstdint>

#include "codec/codec_tables.h"

namespace tome {

// Weights ascend with the node index, so the nodes of one weight form a run.
// huffRunEnd[w] is the last node of weight w for every weight w that some
// node has; entries of other weights are stale and never read.
//
// Whether a raised node starts a run of its own depends on its neighbour and
// is as good as random; the store goes to the spare entry when it is not
// wanted, which costs less than a mispredicted jump.
constexpr int SpareRunEnd = FreqLimit + 1;

// Nodes a and b trade their subtrees: each takes the other's children, which
// take it as their parent. A leaf has no second child, so its second parent
// store repeats the first instead of a jump on whether there is one. With
// a = b nothing changes.
inline void SwapChildren(CodecTables& t, int a, int b) {
    const int i = t.huffChild[a];
    const int j = t.huffChild[b];
    t.huffParent[i] = static_cast<uint16_t>(b);
    t.huffParent[i + (i < LeafBase)] = static_cast<uint16_t>(b);
    t.huffParent[j] = static_cast<uint16_t>(a);
    t.huffParent[j + (j < LeafBase)] = static_cast<uint16_t>(a);
    t.huffChild[b] = static_cast<uint16_t>(i);
    t.huffChild[a] = static_cast<uint16_t>(j);
}

// Node c has just been raised to weight k, above its right neighbour: it
// trades places with the last node of its old weight, l (the subtrees move,
// the positions keep their parents), and the raised node now sits at l. The
// run of k - 1 now ends at l - 1; l starts the run of k, or makes one.
inline int MoveRaisedNode(CodecTables& t, int c, uint16_t k) {
    const int l = t.huffRunEnd[k - 1];
    t.huffFreq[c] = t.huffFreq[l];
    t.huffFreq[l] = k;
    t.huffRunEnd[k - 1] = static_cast<uint16_t>(l - 1);
    t.huffRunEnd[t.huffFreq[l + 1] != k ? k : SpareRunEnd] = static_cast<uint16_t>(l);

    SwapChildren(t, c, l);
    return l;
}

// Node c has been raised to weight k and still sits below every heavier
// node: it was the last of its old weight's run (which now ends before it,
// or is gone) and is now the first of the run of k, or makes one.
inline void RaiseInPlace(CodecTables& t, int c, uint16_t k) {
    t.huffRunEnd[k - 1] = static_cast<uint16_t>(c - 1);
    t.huffRunEnd[t.huffFreq[c + 1] != k ? k : SpareRunEnd] = static_cast<uint16_t>(c);
}

// Walks from node c to the root, adding 1 to each node. When a node's new
// weight exceeds its right neighbour's, it first moves to the end of its old
// weight's run, so weights stay ascending by index. The root's parent entry
// is 0, and node 0 is always a leaf, so reaching 0 means the root was done.
// Returns the highest node whose child link changed, or -1: a move changes
// the links of the two nodes that trade places, and the higher is l.
inline int RaiseFrom(CodecTables& t, int c) {
    int highest = -1;
    do {
        const uint16_t k = static_cast<uint16_t>(t.huffFreq[c] + 1);
        t.huffFreq[c] = k;
        if (k > t.huffFreq[c + 1]) {
            c = MoveRaisedNode(t, c, k);
            highest = c > highest ? c : highest;
        } else {
            RaiseInPlace(t, c, k);
        }
        c = t.huffParent[c];
    } while (c != 0);
    return highest;
}

// The first step of RaiseFrom for a leaf, without a jump on whether it
// moves: a leaf that stays is treated as trading places with itself (l = c),
// which sets the run ends just as a raise in place does. On text a leaf
// shares its weight with the node to its right, and so moves, for about every
// other symbol (57% on the corpus): a jump on it would be mispredicted often.
// Returns the parent of the leaf's new place, never 0 (a leaf is
// never the root).
inline int RaiseLeaf(CodecTables& t, int c) {
    const uint16_t old = t.huffFreq[c];
    const uint16_t k = static_cast<uint16_t>(old + 1);
    // The selections are masks: the compiler would make jumps of them.
    const int moves = -static_cast<int>(old >= t.huffFreq[c + 1]);
    const int l = (t.huffRunEnd[old] & moves) | (c & ~moves);
    t.huffFreq[c] = t.huffFreq[l];
    t.huffFreq[l] = k;
    t.huffRunEnd[old] = static_cast<uint16_t>(l - 1);
    const int joins = -static_cast<int>(t.huffFreq[l + 1] == k);
    t.huffRunEnd[(SpareRunEnd & joins) | (k & ~joins)] = static_cast<uint16_t>(l);
    SwapChildren(t, c, l);
    return t.huffParent[l];
}

}  // namespace tome
