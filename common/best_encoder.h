// The optimal-parse block encoder's internals: its work areas and the knobs
// of its search. The public entry is EncodeBlockBest in codec.h.
#pragma once

#include <cstdint>
#include <vector>

#include "common/best_match_finder.h"
#include "common/codec.h"

namespace tome {

// One item of a parse: a literal (length 1) or a match.
struct BestItem {
    uint16_t length;    // 1, or 3..60
    uint16_t distance;  // of a match: 1..BestWindow
};

struct BestEncoderOptions {
    int passes = 3;           // price, parse and measure rounds after the start
    int start = 1;            // 0: flat prices of the initial model, 1: greedy, 2: lazy
    double smoothing = 1.0;   // the weight a symbol has before it occurs
    bool laterOnTie = false;  // among paths of equal price, the one whose last item starts later
    bool keepBest = true;     // keep the smallest round's bytes, not the last round's
};

struct BestEncoderTables {
    BestMatchTables finder;
    std::vector<int32_t> cost;    // per block offset: the cheapest path to it and its last item
    std::vector<BestItem> items;  // the current parse, in block order
    std::vector<BestItem> bestItems;  // the cheapest parse so far
};

void EncodeBlockBestWith(CodecState& state, const BestEncoderOptions& options);

}  // namespace tome
