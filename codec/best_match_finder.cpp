// The optimal-parse encoder's match finder: binary trees of window positions
// ordered by their keys and, from the root down, by age, one tree per hash of
// the first three key bytes, as long as the window reaches.
#include "codec/best_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/codec_tables.h"

namespace tome {

namespace {

// The block sits behind BlankFill blanks, as it does in the ring. The
// positions that can be a match's source are those of the block and the
// LookAhead blanks right before it; every older blank has a key of LookAhead
// blanks, the same as the oldest of those, which is nearer.
constexpr int FirstNode = BlankFill - LookAhead;

constexpr int HashBits = 14;
constexpr int NoNode = -1;

// Word comparisons may read up to 7 bytes past a key's last byte.
constexpr size_t WindowSlack = 8;

// A cap on the nodes met per position. The corpus meets 6 on average and 79
// at most; the cap bounds the time on inputs built to make deep trees, where
// the finder then misses some far matches.
constexpr int MaxDepth = 256;

inline uint32_t HashOf(const uint8_t* key) {
    const uint32_t three = static_cast<uint32_t>(key[0]) | static_cast<uint32_t>(key[1]) << 8 |
                           static_cast<uint32_t>(key[2]) << 16;
    return (three * 2654435761u) >> (32 - HashBits);
}

inline uint64_t LoadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Length of the common prefix of a and b, from len (known equal) up to limit.
inline int ExtendMatch(const uint8_t* a, const uint8_t* b, int len, int limit) {
    while (len < limit) {
        const uint64_t x = LoadWord(a + len) ^ LoadWord(b + len);
        if (x != 0) return std::min(limit, len + (std::countr_zero(x) >> 3));
        len += 8;
    }
    return limit;
}

}  // namespace

// Each tree is a binary search tree by key (the bytes from a position up to
// LookAhead of them, or up to the block's end) and a heap by age: a node is
// newer than everything below it. Inserting the current position cur makes
// it the new root: the descent from the old root follows cur's key and splits
// the tree into the keys below cur's (hung as cur's smaller subtree) and
// those above (its greater subtree), so the nodes met are exactly cur's
// search path, newest first. len below and above are the prefixes cur shares
// with the nearest smaller and greater keys split off so far: every key
// still ahead lies between those two, so it shares at least the shorter one,
// and the comparison starts there.
//
// Why the first node met with a prefix of L bytes or more is the nearest of
// all such positions: let y be the nearest. Every key between y's and cur's
// in key order shares at least as many bytes with cur as y's does, so none
// of them is newer than y, and a node whose key range up to cur holds no
// newer key lies on cur's search path. Nodes are met newest first, so y is
// met before any other node of L bytes or more; reporting each node that
// beats the longest prefix so far gives, for every L, its nearest distance.
//
// A node whose key equals cur's in all compared bytes is dropped: cur takes
// its subtrees and stands for it, being nearer, and every later key compares
// with both alike (the compared bytes never grow towards the block's end).
// A node beyond the window's reach ends the descent: all below it is older.
void FindBestMatches(BestMatchTables& t, const uint8_t* block, size_t n) {
    const size_t total = static_cast<size_t>(BlankFill) + n;
    if (t.window.size() < total + WindowSlack) t.window.resize(total + WindowSlack);
    std::memset(t.window.data(), Blank, BlankFill);
    if (n > 0) std::memcpy(t.window.data() + BlankFill, block, n);
    std::memset(t.window.data() + total, 0, WindowSlack);
    const size_t nodes = total - FirstNode;
    if (t.links.size() < 2 * nodes) t.links.resize(2 * nodes);
    t.heads.assign(size_t{1} << HashBits, NoNode);
    t.first.resize(n + 1);
    t.matches.clear();

    const uint8_t* const window = t.window.data();
    // links[2 * (p - FirstNode)] and the entry after it are position p's.
    int32_t* const links = t.links.data();
    const int end = static_cast<int>(total);
    for (int cur = FirstNode; cur < end; ++cur) {
        const int limit = std::min(LookAhead, end - cur);
        if (cur >= BlankFill) t.first[cur - BlankFill] = static_cast<uint32_t>(t.matches.size());
        if (limit <= MatchThreshold) continue;  // no match fits: nothing to find, nobody to serve

        const uint8_t* const key = window + cur;
        int32_t& head = t.heads[HashOf(key)];
        int node = head;
        head = cur;
        int32_t* smallerSlot = &links[2 * (cur - FirstNode)];
        int32_t* greaterSlot = smallerSlot + 1;
        int lenBelow = 0, lenAbove = 0;
        int longest = MatchThreshold;
        const int oldest = std::max(cur - BestWindow, FirstNode);
        for (int depth = MaxDepth;; --depth) {
            if (node < oldest || depth == 0) {
                *smallerSlot = *greaterSlot = NoNode;
                break;
            }
            const uint8_t* const other = window + node;
            int32_t* const nodeLinks = &links[2 * (node - FirstNode)];
            int len = std::min(lenBelow, lenAbove);
            if (other[len] == key[len]) {
                len = ExtendMatch(key, other, len + 1, limit);
                if (len > longest) {
                    longest = len;
                    t.matches.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(cur - node)});
                    if (len == limit) {
                        *smallerSlot = nodeLinks[0];
                        *greaterSlot = nodeLinks[1];
                        break;
                    }
                }
            }
            if (other[len] < key[len]) {
                *smallerSlot = node;
                smallerSlot = &nodeLinks[1];
                node = *smallerSlot;
                lenBelow = len;
            } else {
                *greaterSlot = node;
                greaterSlot = &nodeLinks[0];
                node = *greaterSlot;
                lenAbove = len;
            }
        }
    }
    t.first[n] = static_cast<uint32_t>(t.matches.size());
}

}  // namespace tome
