// Insertion into and deletion from the match search trees. The links are
// flat tables of 16-bit ring positions; NilNode is "none", and MatchRootBase
// + b is the root of the tree of keys that begin with byte b, whose only link
// is its Greater child. A node's two children sit side by side, so that one
// load fetches both. Besides the tree, the nodes of each tree form a list in
// key order, with the prefix that each key shares with its neighbours, kept
// up by every insertion, replacement and deletion: it names a node's in-order
// neighbours without a walk through the tree. Keys of held positions never
// change: the encoder writes a ring byte only where no held key reaches.
#include "codec/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tome {

void InitMatchTrees(CodecState& state) {
    MatchTables& t = *state.trees;
    for (int i = MatchRootBase; i < MatchLinkCount; ++i)
        t.matchChild[i][Smaller] = t.matchChild[i][Greater] = NilNode;
    for (int i = 0; i <= NilNode; ++i)
        t.matchNode[i].parent = NilNode;
}

// Eight key bytes as one number whose lowest byte is the first: the lowest
// set bit of the XOR of two such words falls in their first unequal byte.
static inline uint64_t LoadKeyWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Where two keys part: prefix is the index of their first unequal byte below
// LookAhead (LookAhead when the keys are equal), and greater is 1 when the
// first key is the greater one there, else 0 (a side: Greater or Smaller).
struct KeyOrder {
    int prefix;
    int greater;
};

// Orders the words x and y of the keys a and b, loaded at offset from; when
// they are equal the comparison goes on word by word. A word may read into the
// slack behind the ring's copy, and a difference found at or beyond
// LookAhead does not count. Byte-swapped, the words order like their bytes.
static inline KeyOrder CompareKeys(const uint8_t* a, const uint8_t* b, int from, uint64_t x, uint64_t y) {
    while (x == y) {
        from += 8;
        if (from >= LookAhead) return {LookAhead, 0};
        x = LoadKeyWord(a + from);
        y = LoadKeyWord(b + from);
    }
    const int i = from + (std::countr_zero(x ^ y) >> 3);
    if (i >= LookAhead) return {LookAhead, 0};
    return {i, __builtin_bswap64(x) > __builtin_bswap64(y)};
}

// The same, for keys a and b known to agree in their first from bytes.
static inline KeyOrder CompareKeysFrom(const uint8_t* a, const uint8_t* b, int from) {
    return CompareKeys(a, b, from, LoadKeyWord(a + from), LoadKeyWord(b + from));
}

// Descends from the root, measuring at each node how many leading bytes of
// its key equal r's (byte 0 always does). The longest such prefix of at least
// MatchThreshold + 1 bytes is reported; among equal lengths below LookAhead
// the nearest position wins, and a full LookAhead match stops the descent and
// puts r in the place of the node with the equal key, so a tree never holds
// two equal keys and long runs of one byte build no deep chains.
//
// Every key below a node lies between the keys of the last nodes at which the
// descent turned right (a smaller key) and left (a greater one), so it shares
// with r at least the shorter of the two prefixes measured there (bound). A
// comparison may start at any offset up to the true common prefix and finds
// the same first unequal byte, so the descent, the tree and the report are
// those of the plain byte-by-byte search. Where the descent ends, those last
// turns are r's neighbours in the key order, and the prefixes are exact.
//
// The step is built for the processor's pipeline: the direction at a node is
// as good as random, so instead of a jump it is a selection, and both
// children with the first word of each child's key are loaded before the
// node's own comparison is done, from the bound known at the node. The chain
// from one level to the next is then a load and a comparison, not two loads,
// a comparison and a mispredicted jump.
//
// Report says whether the descent keeps the match report. Within a match the
// encoder needs only the tree; the report is then left out, and the step
// works with fewer registers.
template <bool Report>
static inline void Descend(CodecState& state, int r, int p, int side, int belowLen, int aboveLen);

// r takes the place of p, whose key is equal to r's, in the tree and in the
// key order; p leaves the tree.
static void ReplaceNode(MatchTables& t, int r, int p) {
    uint16_t(*const child)[2] = t.matchChild;
    MatchNode* const node = t.matchNode;
    node[r] = node[p];
    node[node[p].next[Smaller]].next[Greater] = static_cast<uint16_t>(r);
    node[node[p].next[Greater]].next[Smaller] = static_cast<uint16_t>(r);
    const int up = node[p].parent;
    child[r][Smaller] = child[p][Smaller];
    child[r][Greater] = child[p][Greater];
    node[child[p][Smaller]].parent = static_cast<uint16_t>(r);
    node[child[p][Greater]].parent = static_cast<uint16_t>(r);
    child[up][child[up][Greater] == p ? Greater : Smaller] = static_cast<uint16_t>(r);
    node[p].parent = NilNode;
}

// r, a new leaf, becomes the child of node at on side: in key order it comes
// right after at on that side, before at's old neighbour there. r's key
// shares belowLen bytes with its new Smaller neighbour's and aboveLen with
// its Greater neighbour's; a missing neighbour shares 0.
static inline void AttachNode(MatchTables& t, int r, int at, int side, int belowLen, int aboveLen) {
    MatchNode* const node = t.matchNode;
    const int back = side ^ 1;
    const int beyond = node[at].next[side];
    t.matchChild[at][side] = static_cast<uint16_t>(r);
    node[r].parent = static_cast<uint16_t>(at);
    node[r].next[side] = static_cast<uint16_t>(beyond);
    node[r].next[back] = static_cast<uint16_t>(at);
    node[at].next[side] = static_cast<uint16_t>(r);
    node[beyond].next[back] = static_cast<uint16_t>(r);
    const int below = node[r].next[Smaller];
    const int above = node[r].next[Greater];
    node[below].shared[Greater] = node[r].shared[Smaller] =
        static_cast<uint8_t>(below != NilNode ? belowLen : 0);
    node[above].shared[Smaller] = node[r].shared[Greater] =
        static_cast<uint8_t>(above != NilNode ? aboveLen : 0);
}

template <bool Report>
static inline void InsertNode(CodecState& state, int r) {
    MatchTables& t = *state.trees;
    t.matchChild[r][Smaller] = t.matchChild[r][Greater] = NilNode;
    // The first step from the root takes its only link, the Greater one.
    Descend<Report>(state, r, MatchRootBase + t.ringBuf[r], Greater, 1, 1);
}

// The descent below node p, which r's search path has reached, going to its
// child on side; belowLen and aboveLen are the prefixes r shares with
// the nearest smaller and greater keys on the path so far (1 where there is
// none: every key of a tree shares byte 0).
template <bool Report>
static inline void Descend(CodecState& state, int r, int p, int side, int belowLen, int aboveLen) {
    MatchTables& t = *state.trees;
    uint16_t(*const child)[2] = t.matchChild;
    const uint8_t* const key = t.ringBuf + r;
    int bestLen = 0;
    int bestPos = state.matchPos;
    int node = child[p][side];
    if (node == NilNode) {
        if (p < NilNode) {
            AttachNode(t, r, p, side, belowLen, aboveLen);
        } else {
            // The first node of an empty tree has no neighbours.
            child[p][side] = static_cast<uint16_t>(r);
            MatchNode& first = t.matchNode[r];
            first.parent = static_cast<uint16_t>(p);
            first.next[Smaller] = first.next[Greater] = NilNode;
            first.shared[Smaller] = first.shared[Greater] = 0;
        }
        state.matchLen = 0;
        return;
    }
    // Unsigned and wide below: indices go into the loads without widening.
    size_t from = static_cast<size_t>(std::min(belowLen, aboveLen));  // offset at which nodeWord was loaded
    size_t below = static_cast<size_t>(belowLen);
    size_t above = static_cast<size_t>(aboveLen);
    size_t at = static_cast<size_t>(node);
    uint64_t nodeWord = LoadKeyWord(t.ringBuf + at + from);
    for (;;) {
        const size_t bound = std::min(below, above);
        const size_t smaller = child[at][Smaller];
        const size_t larger = child[at][Greater];
        const uint64_t smallerWord = LoadKeyWord(t.ringBuf + smaller + bound);
        const uint64_t largerWord = LoadKeyWord(t.ringBuf + larger + bound);
        const KeyOrder order =
            CompareKeys(key, t.ringBuf + at, static_cast<int>(from), LoadKeyWord(key + from), nodeWord);
        const int i = order.prefix;
        if (i == LookAhead) break;

        // Selections as masks: a compiler turns a conditional expression back
        // into the jump that this step avoids.
        if constexpr (Report) {
            const int pos = ((r - static_cast<int>(at)) & (RingSize - 1)) - 1;
            const int better = -static_cast<int>((i > MatchThreshold) &
                                                 ((i > bestLen) | ((i == bestLen) & (pos < bestPos))));
            bestLen ^= (bestLen ^ i) & better;
            bestPos ^= (bestPos ^ pos) & better;
        }
        const size_t greater = static_cast<size_t>(0) - static_cast<size_t>(order.greater);
        const size_t prefix = static_cast<size_t>(i);
        below ^= (below ^ prefix) & greater;
        above ^= (above ^ prefix) & ~greater;
        const size_t next = smaller ^ ((smaller ^ larger) & greater);
        nodeWord = smallerWord ^ ((smallerWord ^ largerWord) & greater);
        from = bound;
        if (next == NilNode) {
            AttachNode(t, r, static_cast<int>(at), order.greater, static_cast<int>(below),
                       static_cast<int>(above));
            state.matchLen = static_cast<uint16_t>(bestLen);
            state.matchPos = static_cast<uint16_t>(bestPos);
            return;
        }
        at = next;
    }
    p = static_cast<int>(at);

    // Equal keys: the longest match there can be. r takes p's place, p leaves
    // the tree.
    state.matchLen = LookAhead;
    state.matchPos = static_cast<uint16_t>(((r - p) & (RingSize - 1)) - 1);
    ReplaceNode(t, r, p);
}

void LinkMatchNode(CodecState& state, int r) {
    InsertNode<false>(state, r);
}

// r's in-order neighbours, the keys just below and above it, are adjacent in
// the key order, and the descent from the root ends at the one free link
// between them: the Greater child of the smaller one when it is free, else the
// Smaller child of the greater one (of two neighbours one is an ancestor of
// the other, and the lower one's link toward the other is free). So r can be
// placed from any node near it in the key order: walk the order from near
// toward r until a key lies beyond r; a key equal to r's is met on the way.
//
// The walk needs few key comparisons. With a on the near side of r, sharing
// aLen bytes with it, and b the next key toward r, sharing j bytes with a:
// for j > aLen, b parts from r where a does and in the same direction, so it
// is passed; for j < aLen, b parts from a, and so from r, before a does, on
// the far side: r lies between a and b. Only for j = aLen do the keys of r
// and b need comparing, from byte aLen on. The end of the order shares 0.
//
// Side is the side of a on which r lies. Returns NilNode when r has been
// linked in, the position that r replaced when their keys are equal, or
// WalkTooLong, with a and aLen where the walk stopped.
constexpr int MaxOrderWalk = 32;
constexpr int WalkTooLong = -1;

template <int Side>
[[gnu::always_inline]] inline int PlaceAlongOrder(MatchTables& t, int r, int& a, int& aLen) {
    MatchNode* const node = t.matchNode;
    const uint8_t* const key = t.ringBuf + r;
    int at = a;
    int atLen = aLen;
    for (int step = 0; step < MaxOrderWalk; ++step) {
        const int b = node[at].next[Side];
        const int j = node[at].shared[Side];
        if (j > atLen) {
            at = b;
            continue;
        }
        int bLen = j;
        if (j == atLen) {
            const KeyOrder order = CompareKeysFrom(key, t.ringBuf + b, atLen);
            if (order.prefix == LookAhead) {
                ReplaceNode(t, r, b);
                return b;
            }
            if (order.greater == Side) {
                at = b;
                atLen = order.prefix;
                continue;
            }
            bLen = order.prefix;
        }
        // r lies between at and b (b may be the end of the order); which of
        // the two has the free link is as good as random, so it is selected.
        const int belowLen = Side == Greater ? atLen : bLen;
        const int aboveLen = Side == Greater ? bLen : atLen;
        const int viaB = -static_cast<int>(t.matchChild[at][Side] != NilNode);
        AttachNode(t, r, at ^ ((at ^ b) & viaB), Side ^ (viaB & 1), belowLen, aboveLen);
        return NilNode;
    }
    a = at;
    aLen = atLen;
    return WalkTooLong;
}

// Where a walk to r's place can start: one byte on from a neighbour of r - 1
// in the key order, when r - 1 is held. A neighbour q that shares k >= 2
// bytes with r - 1 is followed by a node q + 1 of r's tree that shares k - 1
// bytes with r, since each of those keys is the one before read one byte on,
// and as the nearest keys to r - 1 the neighbours lead near r; within a match
// they share at least as much as the match's source. No start steps across
// the ring's end, from position 4095 to 0: there a key runs on in the copy
// behind the ring, which can differ from the ring's start (at the end of a
// short block it still holds zeros where the ring holds blanks). Picks the
// start that shares the most and returns that count, 0 when there is none.
static inline int ChooseWalkStart(const MatchTables& t, int r, int& near) {
    const MatchNode* const node = t.matchNode;
    int shared = 0;
    const int before = (r - 1) & (RingSize - 1);
    if (node[before].parent != NilNode && r != 0) {
        for (int side = Smaller; side <= Greater; ++side) {
            const int k = node[before].shared[side];
            const int after = node[before].next[side] + 1;  // NilNode + 1 is held by no tree
            if (k - 1 > shared && after < RingSize && node[after].parent != NilNode) {
                near = after;
                shared = k - 1;
            }
        }
    }
    return shared;
}

// A start that shares a single byte with r is no nearer than any node of its
// tree; from such a start the walk tends to be long, and a descent, which
// loads the next nodes of its path ahead, does better.
constexpr int MinWalkShared = 2;

// Places r by a walk from near, which shares shared (>= 1) bytes with it;
// returns as PlaceAlongOrder, and on WalkTooLong also the side of a on which
// r lies.
[[gnu::always_inline]] inline int PlaceFrom(MatchTables& t, int r, int near, int shared, int& a, int& aLen,
                                            int& side) {
    t.matchChild[r][Smaller] = t.matchChild[r][Greater] = NilNode;
    const KeyOrder order = CompareKeysFrom(t.ringBuf + r, t.ringBuf + near, shared);
    if (order.prefix == LookAhead) {
        ReplaceNode(t, r, near);
        return near;
    }
    side = order.greater;
    a = near;
    aLen = order.prefix;
    return side == Greater ? PlaceAlongOrder<Greater>(t, r, a, aLen)
                           : PlaceAlongOrder<Smaller>(t, r, a, aLen);
}

// The report of the descent, for r just linked in as a leaf, from its
// ancestors: they are the nodes of its search path. The longest prefix that
// r shares with any key, L, is the one it shares with a neighbour in the key
// order, and both neighbours are on the path. On each side of r the path's
// nodes lie ever farther from r in the key order as the climb goes up, so
// they share ever fewer bytes with r; the nodes that share L, among which the
// nearest position is reported, are the first ones on a side whose neighbour
// shares L, and the climb stops once no side can have more.
static void ReportFromPath(CodecState& state, int r) {
    const MatchTables& t = *state.trees;
    const MatchNode* const node = t.matchNode;
    const uint8_t* const key = t.ringBuf + r;
    const int belowLen = node[r].shared[Smaller];
    const int aboveLen = node[r].shared[Greater];
    const int longest = std::max(belowLen, aboveLen);
    if (longest <= MatchThreshold) {
        state.matchLen = 0;
        return;
    }
    bool open[2] = {belowLen == longest, aboveLen == longest};
    int bestPos = RingSize;
    for (int from = r, p = node[r].parent; p < NilNode && (open[Smaller] | open[Greater]);
         from = p, p = node[p].parent) {
        const int side = t.matchChild[p][Greater] == from ? Smaller : Greater;  // p's side of r
        if (!open[side]) continue;
        if (p != node[r].next[side] && CompareKeysFrom(key, t.ringBuf + p, 1).prefix < longest) {
            open[side] = false;
            continue;
        }
        bestPos = std::min(bestPos, ((r - p) & (RingSize - 1)) - 1);
    }
    state.matchLen = static_cast<uint16_t>(longest);
    state.matchPos = static_cast<uint16_t>(bestPos);
}

// An insertion that needs the report places r by a walk from the neighbours
// of r - 1 when that is short, and then takes the report from r's ancestors;
// otherwise it descends from the root.
void InsertMatchNode(CodecState& state, int r) {
    MatchTables& t = *state.trees;
    int near = r;
    const int shared = ChooseWalkStart(t, r, near);
    if (shared >= MinWalkShared) {
        int a = near, aLen = shared, side = Greater;
        const int placed = PlaceFrom(t, r, near, shared, a, aLen, side);
        if (placed == NilNode) {
            ReportFromPath(state, r);
            return;
        }
        if (placed != WalkTooLong) {
            state.matchLen = LookAhead;
            state.matchPos = static_cast<uint16_t>(((r - placed) & (RingSize - 1)) - 1);
            return;
        }
    }
    InsertNode<true>(state, r);
}

// A walk that gets long falls back on the climb: a node's search path visits
// exactly the nodes whose subtree's key range holds its key, so climb from the
// walk's last node until a node's range is known to hold r's key, then descend
// from there as the root's descent would. The range of a node is bounded by
// the ancestors at which the path turns: going up from a node in a Smaller
// subtree, the first ancestor reached from its Smaller child is the upper
// bound, and symmetrically for the lower one. So the climb compares r's key
// only with those turning ancestors on the side where r lies beyond the
// current node, and stops at the first that bounds it. Either way the place,
// the tree and so all later reports are those of the root's descent.
void LinkMatchNodeNear(CodecState& state, int r) {
    MatchTables& t = *state.trees;
    uint16_t(*const child)[2] = t.matchChild;
    const MatchNode* const node = t.matchNode;
    const uint8_t* const key = t.ringBuf + r;
    int near = r;
    const int shared = ChooseWalkStart(t, r, near);
    if (shared < MinWalkShared) {
        LinkMatchNode(state, r);
        return;
    }
    int a = near, aLen = shared, side = Greater;
    if (PlaceFrom(t, r, near, shared, a, aLen, side) != WalkTooLong) return;

    int belowLen = 1;
    int aboveLen = 1;
    (side == Greater ? belowLen : aboveLen) = aLen;
    for (int from = a, p = node[a].parent; p < NilNode; from = p, p = node[p].parent) {
        // Coming up from p's child on the same side as r, p is passed: its
        // key is beyond the child's on the other side, so it bounds nothing.
        if (child[p][side] == from) continue;
        const KeyOrder order = CompareKeysFrom(key, t.ringBuf + p, 1);
        if (order.prefix == LookAhead) {
            ReplaceNode(t, r, p);
            return;
        }
        if (order.greater != side) {
            // p bounds a's range on the far side: r's path runs through a.
            (side == Greater ? aboveLen : belowLen) = order.prefix;
            break;
        }
        a = p;
        (side == Greater ? belowLen : aboveLen) = order.prefix;
    }
    Descend<false>(state, r, a, side, belowLen, aboveLen);
}

// Standard deletion from a binary search tree: a node with one child is
// replaced by it; a node with two is replaced by its in-order predecessor,
// the largest key of its Smaller subtree, which the key order names at once.
// A link to NilNode may be followed when storing, which is why matchNode has
// an entry at NilNode.
void DeleteMatchNode(CodecState& state, int p) {
    MatchTables& t = *state.trees;
    uint16_t(*const child)[2] = t.matchChild;
    MatchNode* const node = t.matchNode;
    if (node[p].parent == NilNode) return;
    const int below = node[p].next[Smaller];
    const int above = node[p].next[Greater];
    node[below].next[Greater] = static_cast<uint16_t>(above);
    node[above].next[Smaller] = static_cast<uint16_t>(below);
    // The new neighbours share what both shared with p; at an end that is 0.
    node[below].shared[Greater] = node[above].shared[Smaller] =
        std::min(node[p].shared[Smaller], node[p].shared[Greater]);
    int q;
    if (child[p][Greater] == NilNode) {
        q = child[p][Smaller];
    } else if (child[p][Smaller] == NilNode) {
        q = child[p][Greater];
    } else {
        q = below;
        if (q != child[p][Smaller]) {
            // q lies deeper, as the last of a chain of Greater links, so its
            // Greater link is free: its Smaller subtree takes its place.
            const int up = node[q].parent;
            child[up][Greater] = child[q][Smaller];
            node[child[q][Smaller]].parent = static_cast<uint16_t>(up);
            child[q][Smaller] = child[p][Smaller];
            node[child[p][Smaller]].parent = static_cast<uint16_t>(q);
        }
        child[q][Greater] = child[p][Greater];
        node[child[p][Greater]].parent = static_cast<uint16_t>(q);
    }
    const int up = node[p].parent;
    node[q].parent = static_cast<uint16_t>(up);
    child[up][child[up][Greater] == p ? Greater : Smaller] = static_cast<uint16_t>(q);
    node[p].parent = NilNode;
}

}  // namespace tome
