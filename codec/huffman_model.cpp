// The adaptive Huffman model: initial tree, update after each symbol, and
// the rebuild with halved weights when the root reaches FreqLimit.
#include "codec/huffman_model.h"

#include "codec/huffman_raise.h"

namespace tome {

// Setting the run ends (see huffman_raise.h) from scratch takes one pass in
// index order.
static void IndexWeightRuns(CodecTables& t) {
    for (int n = 0; n < NodeCount; ++n)
        t.huffRunEnd[t.huffFreq[n]] = static_cast<uint16_t>(n);
}

void InitHuffModel(CodecState& state) {
    CodecTables& t = *state.tables;
    for (int s = 0; s < SymbolCount; ++s) {
        t.huffFreq[s] = 1;
        t.huffChild[s] = static_cast<uint16_t>(LeafBase + s);
        t.huffParent[LeafBase + s] = static_cast<uint16_t>(s);
    }
    // Internal nodes join the two lowest unjoined nodes, left to right; with
    // equal leaf weights this gives a balanced tree that keeps sibling order.
    int i = 0;
    for (int j = SymbolCount; j < NodeCount; ++j) {
        t.huffFreq[j] = static_cast<uint16_t>(t.huffFreq[i] + t.huffFreq[i + 1]);
        t.huffChild[j] = static_cast<uint16_t>(i);
        t.huffParent[i] = static_cast<uint16_t>(j);
        t.huffParent[i + 1] = static_cast<uint16_t>(j);
        i += 2;
    }
    t.huffFreq[NodeCount] = 0xFFFF;  // sentinel: the root is never heavier than its neighbour
    t.huffParent[RootNode] = 0;      // ends the upward walk
    IndexWeightRuns(t);
}

void UpdateHuffModel(CodecState& state, int symbol) {
    CodecTables& t = *state.tables;
    if (t.huffFreq[RootNode] == FreqLimit) RebuildHuffTree(state);
    RaiseFrom(t, t.huffParent[LeafBase + symbol]);
}

// Gathers the leaves at nodes 0..313 (their order, ascending by weight, is
// kept), halves their weights, then builds the internal nodes bottom-up: each
// joins the two lowest unjoined nodes and is inserted after every node of a
// weight equal to or below its own, shifting the rest up. The last node built
// lands at RootNode. Finally every parent link is set from the child links.
void RebuildHuffTree(CodecState& state) {
    CodecTables& t = *state.tables;
    int j = 0;
    for (int i = 0; i < NodeCount; ++i) {
        if (t.huffChild[i] >= LeafBase) {
            t.huffFreq[j] = static_cast<uint16_t>((t.huffFreq[i] + 1) / 2);
            t.huffChild[j] = t.huffChild[i];
            ++j;
        }
    }
    int i = 0;
    for (j = SymbolCount; j < NodeCount; ++j) {
        const uint16_t f = static_cast<uint16_t>(t.huffFreq[i] + t.huffFreq[i + 1]);
        int k = j - 1;
        while (t.huffFreq[k] > f)
            --k;
        ++k;
        for (int m = j; m > k; --m) {
            t.huffFreq[m] = t.huffFreq[m - 1];
            t.huffChild[m] = t.huffChild[m - 1];
        }
        t.huffFreq[k] = f;
        t.huffChild[k] = static_cast<uint16_t>(i);
        i += 2;
    }
    for (i = 0; i < NodeCount; ++i) {
        const int k = t.huffChild[i];
        t.huffParent[k] = static_cast<uint16_t>(i);
        if (k < LeafBase) t.huffParent[k + 1] = static_cast<uint16_t>(i);
    }
    IndexWeightRuns(t);
}

}  // namespace tome
