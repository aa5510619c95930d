// Insertion into and deletion from the match search trees. The links are
// three flat tables of 16-bit ring positions; NilNode is "none", and
// MatchRootBase + b is the root of the tree of keys that begin with byte b,
// whose only link is its matchRight entry.
#include "common/match_finder.h"

namespace tome {

void InitMatchTrees(CodecState& state) {
    CodecTables& t = *state.tables;
    for (int i = MatchRootBase; i < MatchRightSize; ++i)
        t.matchRight[i] = NilNode;
    for (int i = 0; i <= NilNode; ++i)
        t.matchParent[i] = NilNode;
}

// Descends from the root, measuring at each node how many leading bytes of
// its key equal r's (byte 0 always does). The longest such prefix of at least
// MatchThreshold + 1 bytes is reported; among equal lengths below LookAhead
// the nearest position wins, and a full LookAhead match stops the descent and
// puts r in the place of the node with the equal key, so a tree never holds
// two equal keys and long runs of one byte build no deep chains.
void InsertMatchNode(CodecState& state, int r) {
    CodecTables& t = *state.tables;
    const uint8_t* key = &t.ringBuf[r];
    int cmp = 1;
    int p = MatchRootBase + key[0];
    t.matchLeft[r] = NilNode;
    t.matchRight[r] = NilNode;
    state.matchLen = 0;
    for (;;) {
        if (state.matchLen >= LookAhead) break;
        if (cmp >= 0) {
            if (t.matchRight[p] != NilNode) {
                p = t.matchRight[p];
            } else {
                t.matchRight[p] = static_cast<uint16_t>(r);
                t.matchParent[r] = static_cast<uint16_t>(p);
                return;
            }
        } else {
            if (t.matchLeft[p] != NilNode) {
                p = t.matchLeft[p];
            } else {
                t.matchLeft[p] = static_cast<uint16_t>(r);
                t.matchParent[r] = static_cast<uint16_t>(p);
                return;
            }
        }
        const uint8_t* other = &t.ringBuf[p];
        int i = 0;
        cmp = 0;
        while (i < LookAhead && cmp == 0) {
            ++i;
            if (i < LookAhead) cmp = key[i] - other[i];
        }
        if (i > MatchThreshold) {
            const uint16_t pos = static_cast<uint16_t>(((r - p) & (RingSize - 1)) - 1);
            if (i > state.matchLen) {
                state.matchPos = pos;
                state.matchLen = static_cast<uint16_t>(i);
            }
            if (state.matchLen < LookAhead && i == state.matchLen && pos < state.matchPos)
                state.matchPos = pos;
        }
    }
    // Equal keys: r takes p's place, p leaves the tree.
    t.matchParent[r] = t.matchParent[p];
    t.matchLeft[r] = t.matchLeft[p];
    t.matchRight[r] = t.matchRight[p];
    t.matchParent[t.matchLeft[p]] = static_cast<uint16_t>(r);
    t.matchParent[t.matchRight[p]] = static_cast<uint16_t>(r);
    if (t.matchRight[t.matchParent[p]] == p) {
        t.matchRight[t.matchParent[p]] = static_cast<uint16_t>(r);
    } else {
        t.matchLeft[t.matchParent[p]] = static_cast<uint16_t>(r);
    }
    t.matchParent[p] = NilNode;
}

// Standard deletion from a binary search tree: a node with one child is
// replaced by it; a node with two is replaced by the largest key of its left
// subtree. A link to NilNode may be followed when storing a parent, which is
// why matchParent has an entry at NilNode.
void DeleteMatchNode(CodecState& state, int p) {
    CodecTables& t = *state.tables;
    if (t.matchParent[p] == NilNode) return;
    int q;
    if (t.matchRight[p] == NilNode) {
        q = t.matchLeft[p];
    } else if (t.matchLeft[p] == NilNode) {
        q = t.matchRight[p];
    } else {
        q = t.matchLeft[p];
        if (t.matchRight[q] != NilNode) {
            do {
                q = t.matchRight[q];
            } while (t.matchRight[q] != NilNode);
            t.matchRight[t.matchParent[q]] = t.matchLeft[q];
            t.matchParent[t.matchLeft[q]] = t.matchParent[q];
            t.matchLeft[q] = t.matchLeft[p];
            t.matchParent[t.matchLeft[p]] = static_cast<uint16_t>(q);
        }
        t.matchRight[q] = t.matchRight[p];
        t.matchParent[t.matchRight[p]] = static_cast<uint16_t>(q);
    }
    t.matchParent[q] = t.matchParent[p];
    if (t.matchRight[t.matchParent[p]] == p) {
        t.matchRight[t.matchParent[p]] = static_cast<uint16_t>(q);
    } else {
        t.matchLeft[t.matchParent[p]] = static_cast<uint16_t>(q);
    }
    t.matchParent[p] = NilNode;
}

}  // namespace tome
