// The match finder's search trees: insertion into an empty tree, replacement
// on a full-length match, the nearest of equally long matches, the deletion
// cases, a randomized check against a brute-force search, and placing from
// the position before against the descent from the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/match_finder.h"
#include "tests/test_support.h"

namespace tome {
namespace {

int Key(const MatchTables& t, int p, int q) {
    return std::memcmp(&t.ringBuf[p], &t.ringBuf[q], LookAhead);
}

// Leading bytes that the keys of p and q share (two keys of a tree differ
// within LookAhead bytes); 0 for no q.
int Shared(const MatchTables& t, int p, int q) {
    int shared = 0;
    while (q != NilNode && t.ringBuf[p + shared] == t.ringBuf[q + shared])
        ++shared;
    return shared;
}

void Walk(const MatchTables& t, int p, int parent, int low, int high, std::set<int>& held,
          std::vector<int>& inOrder) {
    ASSERT_LT(p, RingSize);
    ASSERT_TRUE(held.insert(p).second) << "position " << p << " twice";
    ASSERT_EQ(t.matchNode[p].parent, parent) << "parent of " << p;
    if (low >= 0) {
        ASSERT_GT(Key(t, p, low), 0) << p << " not above " << low;
    }
    if (high >= 0) {
        ASSERT_LT(Key(t, p, high), 0) << p << " not below " << high;
    }
    if (t.matchChild[p][Smaller] != NilNode) Walk(t, t.matchChild[p][Smaller], p, low, p, held, inOrder);
    inOrder.push_back(p);
    if (t.matchChild[p][Greater] != NilNode) Walk(t, t.matchChild[p][Greater], p, p, high, held, inOrder);
}

// Walks every tree: checks links and order, that each node's neighbours in
// the key order are the ones before and after it in the tree's in-order walk,
// and the prefixes that it shares with them. Returns the positions held.
std::set<int> CheckTrees(const MatchTables& t) {
    std::set<int> held;
    for (int root = MatchRootBase; root < MatchLinkCount; ++root) {
        if (t.matchChild[root][Greater] == NilNode) continue;
        std::vector<int> inOrder;
        Walk(t, t.matchChild[root][Greater], root, -1, -1, held, inOrder);
        for (size_t i = 0; i < inOrder.size(); ++i) {
            const int p = inOrder[i];
            const int below = i > 0 ? inOrder[i - 1] : NilNode;
            const int above = i + 1 < inOrder.size() ? inOrder[i + 1] : NilNode;
            EXPECT_EQ(t.matchNode[p].next[Smaller], below) << "below " << p;
            EXPECT_EQ(t.matchNode[p].next[Greater], above) << "above " << p;
            EXPECT_EQ(t.matchNode[p].shared[Smaller], Shared(t, p, below))
                << "shared by " << p << ", " << below;
            EXPECT_EQ(t.matchNode[p].shared[Greater], Shared(t, p, above))
                << "shared by " << p << ", " << above;
        }
    }
    return held;
}

// The report of the plain search, byte by byte, on the trees as they stand
// (read only): descend from the root, measure at each node the prefix shared
// with r's key, keep the longest of 3 bytes or more and, among equal lengths,
// the nearest position; stop at an equal key.
struct Report {
    int len = 0;
    int pos = 0;
};
Report ReferenceReport(const MatchTables& t, int r) {
    Report report;
    int p = MatchRootBase + t.ringBuf[r];
    int cmp = 1;
    for (;;) {
        const int next = t.matchChild[p][cmp >= 0 ? Greater : Smaller];
        if (next == NilNode) return report;
        p = next;
        int i = 1;
        cmp = 0;
        while (i < LookAhead && (cmp = t.ringBuf[r + i] - t.ringBuf[p + i]) == 0)
            ++i;
        if (i > MatchThreshold) {
            const int pos = ((r - p) & (RingSize - 1)) - 1;
            if (i > report.len || (i == report.len && pos < report.pos)) report = {i, pos};
        }
        if (i == LookAhead) return report;
    }
}

struct MatchFinderTest : ::testing::Test {
    CodecState state{CodecRole::Encoder};
    MatchTables& t = *state.trees;

    void SetUp() override {
        std::memset(t.ringBuf, 'z', sizeof t.ringBuf);
        InitMatchTrees(state);
    }
    // Writes text at ring position p (keys run on into the 'z' filler).
    void Put(int p, const std::string& text) { std::memcpy(&t.ringBuf[p], text.data(), text.size()); }
    int Root(int p) const { return MatchRootBase + t.ringBuf[p]; }
    std::set<int> CheckTrees() const { return tome::CheckTrees(t); }
};

TEST_F(MatchFinderTest, FirstInsertionBecomesTheTopNode) {
    Put(100, "abcdef");
    InsertMatchNode(state, 100);
    EXPECT_EQ(t.matchChild[Root(100)][Greater], 100);
    EXPECT_EQ(t.matchNode[100].parent, Root(100));
    EXPECT_EQ(state.matchLen, 0);
}

TEST_F(MatchFinderTest, FullLengthMatchReplacesTheNode) {
    Put(2000, "abc");  // same key as 100 in all 60 bytes
    Put(100, "abc");
    Put(1000, "abd");  // becomes a child of 100, then of 2000
    InsertMatchNode(state, 100);
    InsertMatchNode(state, 1000);
    InsertMatchNode(state, 2000);
    EXPECT_EQ(state.matchLen, LookAhead);
    EXPECT_EQ(state.matchPos, 2000 - 100 - 1);
    EXPECT_EQ(t.matchNode[100].parent, NilNode);
    EXPECT_EQ(t.matchChild[Root(2000)][Greater], 2000);
    EXPECT_EQ(t.matchChild[2000][Greater], 1000);
    EXPECT_EQ(t.matchNode[1000].parent, 2000);
    EXPECT_EQ(CheckTrees(), (std::set<int>{1000, 2000}));

    DeleteMatchNode(state, 100);  // no longer in a tree: nothing happens
    EXPECT_EQ(CheckTrees(), (std::set<int>{1000, 2000}));
}

TEST_F(MatchFinderTest, EqualLengthsReportTheNearest) {
    // Both candidates share 5 bytes with the new key; the first one inserted
    // is met first on the search path. Try the nearer one first and last.
    for (bool nearerFirst : {true, false}) {
        SetUp();
        const int r = 3000, near = 2990, far = 1000;
        Put(r, "abcdeM");
        Put(nearerFirst ? near : far, "abcdeA");
        Put(nearerFirst ? far : near, "abcdeZ");
        InsertMatchNode(state, nearerFirst ? near : far);
        InsertMatchNode(state, nearerFirst ? far : near);
        InsertMatchNode(state, r);
        EXPECT_EQ(state.matchLen, 5) << nearerFirst;
        EXPECT_EQ(state.matchPos, r - near - 1) << nearerFirst;
    }
}

TEST_F(MatchFinderTest, LongerMatchWinsOverNearerAndTwoBytesAreNotAMatch) {
    Put(10, "abcdefg");
    Put(20, "abcX");
    Put(30, "abQ");
    InsertMatchNode(state, 30);
    Put(40, "abcdefQ");
    InsertMatchNode(state, 40);  // only 2 bytes in common with 30
    EXPECT_EQ(state.matchLen, 0);
    InsertMatchNode(state, 10);
    InsertMatchNode(state, 20);
    Put(50, "abcdefgh");
    InsertMatchNode(state, 50);
    EXPECT_EQ(state.matchLen, 7);
    EXPECT_EQ(state.matchPos, 50 - 10 - 1);
}

// Builds   m          then deletes m (two children). Its predecessor is the
//         / \         largest key of the left subtree: f when the left child
//        d   t        has a right subtree (f's own left child e moves up to
//       / \           f's place), else d itself, which keeps its left child.
//      b   f
//         /
//        e
TEST_F(MatchFinderTest, DeletingANodeWithTwoChildren) {
    const char* keys = "mdtbfe";
    for (int i = 0; keys[i]; ++i) {
        Put(100 * (i + 1), std::string("x") + keys[i]);
        InsertMatchNode(state, 100 * (i + 1));
    }
    const int m = 100, d = 200, t_ = 300, b = 400, f = 500, e = 600;
    ASSERT_EQ(t.matchChild[m][Smaller], d);
    ASSERT_EQ(t.matchChild[d][Greater], f);
    ASSERT_EQ(t.matchChild[f][Smaller], e);

    DeleteMatchNode(state, m);
    EXPECT_EQ(t.matchNode[m].parent, NilNode);
    EXPECT_EQ(t.matchChild[Root(f)][Greater], f);
    EXPECT_EQ(t.matchChild[f][Smaller], d);
    EXPECT_EQ(t.matchChild[f][Greater], t_);
    EXPECT_EQ(t.matchChild[d][Greater], e);
    EXPECT_EQ(t.matchNode[e].parent, d);
    EXPECT_EQ(CheckTrees(), (std::set<int>{b, d, e, f, t_}));

    // Now f has children d (no right child after removing e) and t.
    DeleteMatchNode(state, e);
    ASSERT_EQ(t.matchChild[d][Greater], NilNode);
    DeleteMatchNode(state, f);
    EXPECT_EQ(t.matchChild[Root(d)][Greater], d);
    EXPECT_EQ(t.matchChild[d][Smaller], b);
    EXPECT_EQ(t.matchChild[d][Greater], t_);
    EXPECT_EQ(t.matchNode[t_].parent, d);
    EXPECT_EQ(CheckTrees(), (std::set<int>{b, d, t_}));
}

// Random keys over a small alphabet, random insertions and deletions: the
// trees stay ordered and linked, hold exactly the positions expected (a new
// key equal to a held one replaces it), the reported length is the longest
// common prefix with any held key of the same tree (the nearest keys in
// order, which have it, always lie on the search path), and the report is
// the plain search's, nearest position included.
TEST_F(MatchFinderTest, AgreesWithBruteForceOnRandomOperations) {
    std::mt19937_64 gen(5);
    for (auto& byte : t.ringBuf)
        byte = static_cast<uint8_t>('a' + gen() % 3);
    std::set<int> expected;
    for (int step = 0; step < 3000; ++step) {
        const int p = static_cast<int>(gen() % RingSize);
        if (gen() % 3 == 0) {
            DeleteMatchNode(state, p);
            expected.erase(p);
            continue;
        }
        if (expected.count(p)) continue;  // the encoder never inserts a held position
        int best = 0, equal = -1;
        for (int q : expected) {
            int i = 0;
            while (i < LookAhead && t.ringBuf[p + i] == t.ringBuf[q + i])
                ++i;
            best = std::max(best, i);
            if (i == LookAhead) equal = q;
        }
        const Report reference = ReferenceReport(t, p);
        InsertMatchNode(state, p);
        const int reported = state.matchLen;
        ASSERT_EQ(reported, best > MatchThreshold ? best : 0) << "step " << step;
        ASSERT_EQ(reported, reference.len) << "step " << step;
        if (reported > 0) {
            ASSERT_EQ(state.matchPos, reference.pos) << "step " << step;
        }
        if (reported > 0) {
            const int q = (p - state.matchPos - 1) & (RingSize - 1);
            ASSERT_EQ(std::memcmp(&t.ringBuf[p], &t.ringBuf[q], reported), 0) << "step " << step;
        }
        if (equal >= 0) expected.erase(equal);
        expected.insert(p);
        if (step % 100 == 0) {
            ASSERT_EQ(CheckTrees(), expected) << "step " << step;
        }
    }
    EXPECT_EQ(CheckTrees(), expected);
}

// Placing a position from the neighbours of the one before it must build
// exactly the trees that the descent from the root builds, and the report
// must be the plain search's: deep trees of long common prefixes, runs of
// consecutive positions as the encoder inserts them (the position before
// held, its neighbours sharing much or little), single positions anywhere,
// deletions between. A position is placed by a walk along the key order or,
// when that would be long, by the climb or the descent; either may meet a key
// equal to the new one.
void CheckLinkingNear(const std::function<uint8_t(const uint8_t* ring, int i)>& fill, bool manyEqual) {
    std::mt19937_64 gen(17);
    CodecState root(CodecRole::Encoder), near(CodecRole::Encoder);
    MatchTables& a = *root.trees;
    MatchTables& b = *near.trees;
    // Behind the ring the bytes need not repeat its start (at the end of a
    // short block they do not), so the fill runs on there.
    for (int i = 0; i < static_cast<int>(sizeof a.ringBuf); ++i)
        a.ringBuf[i] = fill(a.ringBuf, i);
    std::memcpy(b.ringBuf, a.ringBuf, sizeof a.ringBuf);
    InitMatchTrees(root);
    InitMatchTrees(near);
    int fromBefore = 0, equalKeys = 0;
    int p = 0;
    for (int step = 0; step < 30000; ++step) {
        p = gen() % 3 != 0 ? (p + 1) & (RingSize - 1) : static_cast<int>(gen() % RingSize);
        if (gen() % 4 == 0) {
            DeleteMatchNode(root, p);
            DeleteMatchNode(near, p);
            continue;
        }
        if (a.matchNode[p].parent != NilNode) continue;  // the encoder never links a held position
        fromBefore += a.matchNode[(p - 1) & (RingSize - 1)].parent != NilNode;
        const Report reference = ReferenceReport(a, p);
        equalKeys += reference.len == LookAhead;
        LinkMatchNode(root, p);
        if (gen() % 2) {
            InsertMatchNode(near, p);
            ASSERT_EQ(near.matchLen, reference.len) << "step " << step;
            if (reference.len > 0) {
                ASSERT_EQ(near.matchPos, reference.pos) << "step " << step;
            }
        } else {
            LinkMatchNodeNear(near, p);
        }
        ASSERT_EQ(std::memcmp(a.matchChild, b.matchChild, NilNode * sizeof a.matchChild[0]), 0)
            << "step " << step;
        ASSERT_EQ(std::memcmp(a.matchChild + MatchRootBase, b.matchChild + MatchRootBase,
                              (MatchLinkCount - MatchRootBase) * sizeof a.matchChild[0]),
                  0)
            << "step " << step;
        ASSERT_EQ(std::memcmp(a.matchNode, b.matchNode, NilNode * sizeof a.matchNode[0]), 0)
            << "step " << step;
        if (step % 1000 == 0) {
            CheckTrees(a);
            CheckTrees(b);
        }
    }
    CheckTrees(a);
    CheckTrees(b);
    EXPECT_GT(fromBefore, 5000);
    EXPECT_GT(equalKeys, manyEqual ? 1000 : -1);
}

TEST(MatchFinderNearTest, SameTreesAsTheDescentFromTheRoot) {
    // Two letters, one rare: long common prefixes, hardly any equal keys.
    std::mt19937_64 gen(3);
    CheckLinkingNear([&](const uint8_t*, int) { return static_cast<uint8_t>('a' + (gen() % 8 == 0)); },
                     false);
}

TEST(MatchFinderNearTest, SameTreesWithManyEqualKeys) {
    // Four letters repeating with a period of 97 bytes, a few changed: many
    // positions have a key equal to the one 97 bytes back.
    std::mt19937_64 gen(4);
    constexpr int Period = 97;
    CheckLinkingNear(
        [&](const uint8_t* ring, int i) {
            if (i >= Period && gen() % 200 != 0) return ring[i - Period];
            return static_cast<uint8_t>('a' + gen() % 4);
        },
        true);
}

TEST(MatchFinderNearTest, SameTreesOnRealText) {
    // Real text: the key of a common word can follow a rare byte whose
    // neighbours share little, so that walks from the position before get
    // long and end in the climb or the descent.
    const std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const std::vector<uint8_t> text = test::ReadFileBytes(files.front());
    ASSERT_GE(text.size(), 3u * RingSize);
    for (size_t from : {size_t{0}, text.size() / 2}) {
        SCOPED_TRACE(from);
        CheckLinkingNear([&](const uint8_t*, int i) { return text[from + static_cast<size_t>(i)]; }, false);
    }
}

}  // namespace
}  // namespace tome
