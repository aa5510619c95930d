// The adaptive Huffman model: the initial tree, updates that move a leaf or
// leave it, the rebuild with halved weights on long symbol sequences, and the
// depth bound that sizes the encoder's output area.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/huffman_model.h"

namespace tome {
namespace {

// The code of a symbol as '0'/'1' characters, the step out of the root first.
std::string CodeOf(const CodecState& state, int symbol) {
    const CodecTables& t = *state.tables;
    std::string code;
    // The walk starts at the node that holds the leaf and climbs, so bits appear last first and
    // each goes in at the front. Siblings sit at an even node and the odd one after it, so a
    // node's parity is its bit. The root adds none.
    for (int n = t.huffParent[LeafBase + symbol]; n != RootNode; n = t.huffParent[n])
        code.insert(code.begin(), (n & 1) ? '1' : '0');
    return code;
}

// Rebuilds the code of every symbol, which is slow; the long-sequence test therefore calls it only
// on every 64th update.
int MaxDepth(const CodecState& state) {
    size_t depth = 0;
    for (int s = 0; s < SymbolCount; ++s)
        depth = std::max(depth, CodeOf(state, s).size());
    return static_cast<int>(depth);
}

// Checks every invariant of the model; returns the first one broken, or "".
std::string BrokenInvariant(const CodecState& state) {
    const CodecTables& t = *state.tables;
    if (t.huffFreq[NodeCount] != 0xFFFF) return "sentinel overwritten";
    if (t.huffParent[RootNode] != 0) return "root's parent entry is not 0";
    if (t.huffFreq[RootNode] > FreqLimit) return "root above FreqLimit";
    if (t.huffChild[0] < LeafBase) return "node 0 is not a leaf";
    std::vector<int> leafOf(SymbolCount, -1);
    for (int n = 0; n < NodeCount; ++n) {
        // Weights may be equal but must not fall from one node to the next; an update relies on
        // this order when it looks for the end of a run of equal weights.
        if (n > 0 && t.huffFreq[n - 1] > t.huffFreq[n])
            return "weights not ascending at node " + std::to_string(n);
        const int c = t.huffChild[n];
        if (c >= LeafBase) {
            const int s = c - LeafBase;
            // The range test comes first, so a bad child value is reported before it can index
            // leafOf.
            if (s >= SymbolCount || leafOf[s] != -1)
                return "bad or repeated leaf at node " + std::to_string(n);
            leafOf[s] = n;
            if (t.huffParent[c] != n) return "leaf entry of symbol " + std::to_string(s) + " is wrong";
        } else {
            // Both children must lie below their parent, with the pair starting at an even node.
            // CodeOf depends on the parity, and its climb ends because each parent has a higher
            // number.
            if (c % 2 != 0 || c + 1 >= n) return "children of node " + std::to_string(n) + " misplaced";
            if (t.huffParent[c] != n || t.huffParent[c + 1] != n)
                return "parent link of node " + std::to_string(c);
            if (t.huffFreq[n] != t.huffFreq[c] + t.huffFreq[c + 1])
                return "weight of node " + std::to_string(n);
        }
    }
    for (int s = 0; s < SymbolCount; ++s)
        if (leafOf[s] == -1) return "symbol " + std::to_string(s) + " has no leaf";
    return "";
}

TEST(HuffmanModelTest, InitialTreeGivesTheKnownCodesAndWeights) {
    CodecState state;
    InitHuffModel(state);
    EXPECT_EQ(BrokenInvariant(state), "");
    const struct {
        int symbol;
        const char* code;
    } codes[] = {{0, "110001100"},  {65, "111001101"}, {115, "111111111"}, {116, "00000000"},
                 {120, "00000100"}, {256, "10001100"}, {257, "10001101"},  {313, "11000101"}};
    for (const auto& c : codes)
        EXPECT_EQ(CodeOf(state, c.symbol), c.code) << "symbol " << c.symbol;
    // 116 codes of 9 bits and 198 of 8 fill the code space exactly: 116/512 + 396/512 = 1.
    for (int s = 0; s < SymbolCount; ++s)
        EXPECT_EQ(CodeOf(state, s).size(), s < 116 ? 9u : 8u) << s;

    // Nodes are paired in ascending order. The 157 nodes of weight 2 leave one over, node 470,
    // which joins node 471 of weight 4 to give node 549 its 6; nodes 548 and 549 then give 4 + 6 =
    // 10 at node 588.
    const struct {
        int first, last, weight;
    } weights[] = {{0, 313, 1},    {314, 470, 2},   {471, 548, 4},   {549, 549, 6},   {550, 587, 8},
                   {588, 588, 10}, {589, 607, 16},  {608, 608, 26},  {609, 617, 32},  {618, 618, 58},
                   {619, 622, 64}, {623, 623, 122}, {624, 624, 128}, {625, 625, 186}, {626, 626, 314}};
    for (const auto& w : weights)
        for (int n = w.first; n <= w.last; ++n)
            EXPECT_EQ(state.tables->huffFreq[n], w.weight) << "node " << n;
}

TEST(HuffmanModelTest, UpdateMovesLeafToTheEndOfItsRun) {
    CodecState state;
    InitHuffModel(state);
    UpdateHuffModel(state, 97);
    // All 314 leaves weigh 1 at nodes 0 to 313. Raising the weight at node 97 in place would break
    // the ascending order, so the leaf first goes to node 313, the last of the run, and gets its
    // 8-bit code.
    EXPECT_EQ(state.tables->huffParent[LeafBase + 97], 313);
    EXPECT_EQ(CodeOf(state, 97), "11000101");
    EXPECT_EQ(CodeOf(state, 256), "10001100");
    EXPECT_EQ(state.tables->huffFreq[RootNode], SymbolCount + 1);
    EXPECT_EQ(BrokenInvariant(state), "");
}

TEST(HuffmanModelTest, NodeEqualToItsRightNeighbourStays) {
    CodecState state;
    InitHuffModel(state);
    UpdateHuffModel(state, 313);  // leaf 313 becomes 2, like node 314 next to it
    EXPECT_EQ(state.tables->huffParent[LeafBase + 313], 313);
    EXPECT_EQ(state.tables->huffFreq[313], 2);
    EXPECT_EQ(CodeOf(state, 313), "11000101");
    EXPECT_EQ(BrokenInvariant(state), "");
}

// A skewed seeded symbol stream, so that weights differ widely.
std::vector<int> SkewedSymbols(uint64_t seed, size_t count) {
    std::mt19937_64 gen(seed);
    std::geometric_distribution<int> geo(0.05);
    std::vector<int> symbols(count);
    // 37 has no common factor with 314, so neighbouring draws land on scattered symbols without
    // merging: a draw of 9 gives 333 % 314 = 19.
    for (int& s : symbols)
        s = (geo(gen) * 37) % SymbolCount;
    return symbols;
}

TEST(HuffmanModelTest, RebuildHalvesWeightsAndKeepsLeafOrder) {
    CodecState state;
    InitHuffModel(state);
    const std::vector<int> symbols = SkewedSymbols(7, 200000);
    size_t next = 0;
    // Each update adds one to the root, which starts at SymbolCount, so the number of symbols used
    // is known exactly.
    while (state.tables->huffFreq[RootNode] < FreqLimit)
        UpdateHuffModel(state, symbols[next++]);
    ASSERT_EQ(state.tables->huffFreq[RootNode], FreqLimit);
    ASSERT_EQ(next, FreqLimit - SymbolCount);

    // Rebuild a copy by hand and compare with what the next update does.
    CodecState rebuilt;
    *rebuilt.tables = *state.tables;
    // The tables were copied, not the pointer to them, so this rebuild leaves state as it was for
    // the comparisons below.
    RebuildHuffTree(rebuilt);
    EXPECT_EQ(BrokenInvariant(rebuilt), "");
    const uint16_t root = rebuilt.tables->huffFreq[RootNode];
    EXPECT_GE(root, 0x4000);
    // Rounding up adds a half for each odd leaf weight, so at most 314 halves, or 157, come on top
    // of half the old total.
    EXPECT_LE(root, 0x4000 + SymbolCount / 2);

    std::vector<int> orderBefore, orderAfter;
    for (int n = 0; n < NodeCount; ++n) {
        if (state.tables->huffChild[n] >= LeafBase)
            orderBefore.push_back(state.tables->huffChild[n] - LeafBase);
        if (rebuilt.tables->huffChild[n] >= LeafBase)
            orderAfter.push_back(rebuilt.tables->huffChild[n] - LeafBase);
    }
    EXPECT_EQ(orderBefore, orderAfter) << "leaves must keep their relative order";
    for (int s = 0; s < SymbolCount; ++s) {
        const int before = state.tables->huffFreq[state.tables->huffParent[LeafBase + s]];
        const int after = rebuilt.tables->huffFreq[rebuilt.tables->huffParent[LeafBase + s]];
        // Rounding up keeps a weight of 1 at 1, so no symbol drops to zero and loses its place; 5
        // becomes 3.
        EXPECT_EQ(after, (before + 1) / 2) << "symbol " << s;
    }

    // The update at FreqLimit rebuilds first, then counts the symbol.
    const int s = symbols[next++];
    UpdateHuffModel(state, s);
    // The copy is already below FreqLimit, so this call only counts the symbol, while the call on
    // state had to rebuild as well. Equal tables show that both took the same path.
    UpdateHuffModel(rebuilt, s);
    for (int n = 0; n < NodeCount; ++n) {
        ASSERT_EQ(state.tables->huffFreq[n], rebuilt.tables->huffFreq[n]) << n;
        ASSERT_EQ(state.tables->huffChild[n], rebuilt.tables->huffChild[n]) << n;
    }
    EXPECT_EQ(state.tables->huffFreq[RootNode], root + 1);
}

TEST(HuffmanModelTest, LongSequencesKeepInvariantsAndTheDepthBound) {
    CodecState state;
    InitHuffModel(state);
    int rebuilds = 0;
    uint16_t lastRoot = state.tables->huffFreq[RootNode];
    const std::vector<int> symbols = SkewedSymbols(11, 120000);
    for (size_t i = 0; i < symbols.size(); ++i) {
        UpdateHuffModel(state, symbols[i]);
        const uint16_t root = state.tables->huffFreq[RootNode];
        // Without a rebuild the root only grows, so a smaller value marks one.
        if (root < lastRoot) {
            ++rebuilds;
            ASSERT_EQ(BrokenInvariant(state), "") << "after rebuild " << rebuilds;
        }
        if (i % 64 == 0) {
            ASSERT_LE(MaxDepth(state), MaxHuffCodeLength(root)) << "after " << i + 1 << " symbols";
        }
        lastRoot = root;
    }
    // The first rebuild takes about 32,450 updates from the initial 314, and later ones come at
    // most 16,384 apart, since halving leaves at least 0x4000.
    EXPECT_GE(rebuilds, 3);
    EXPECT_EQ(BrokenInvariant(state), "");
}

// Weights that grow roughly by the golden ratio on a few symbols push the
// weight-1 leaves deep: beyond 16 bits, within the Fibonacci bound.
TEST(HuffmanModelTest, FibonacciLikeWeightsGiveCodesBeyond16Bits) {
    CodecState state;
    InitHuffModel(state);
    // Every symbol starts at weight 1, so weights[k] - 1 updates bring it to the listed value. The
    // other 306 leaves stay at 1 and need at least 9 levels, as 8 hold only 256. Each heavy weight
    // then joins the sum of all lighter ones (306 + 289 = 595, 595 + 382 = 977, and so on), adding
    // 8 levels for a depth of at least 17. The total, 30,932, is reached without a rebuild, which
    // would flatten these ratios.
    const int weights[] = {289, 382, 645, 1737, 1999, 3732, 7196, 14646};
    for (int k = 0; k < 8; ++k)
        for (int i = 1; i < weights[k]; ++i)
            UpdateHuffModel(state, SymbolCount - 1 - k);
    EXPECT_EQ(BrokenInvariant(state), "");
    const int depth = MaxDepth(state);
    EXPECT_GT(depth, 16);
    EXPECT_LE(depth, MaxHuffCodeLength(state.tables->huffFreq[RootNode]));
}

}  // namespace
}  // namespace tome
