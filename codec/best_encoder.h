// The optimal-parse block encoder's internals: its work areas and the number
// of pricing rounds. The public entry is EncodeBlockBest in codec.h; this
// header is for the codec's tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/best_match_finder.h"
#include "codec/codec.h"

namespace tome {

// One item of a parse: a literal (length 1) or a match.
struct BestItem {
    uint16_t length;    // 1, or 3..60
    uint16_t distance;  // of a match: 1..BestWindow; 0 for a literal
};

struct BestEncoderTables {
    BestMatchTables finder;
    std::vector<int32_t> offers;       // per byte, chunk by chunk: the position price of each item length
    std::vector<uint32_t> offerFirst;  // per byte: where its row of offers begins; entry n ends the last
    std::vector<int32_t> cost;         // per block offset: the cheapest path to it and its last item
    std::vector<BestItem> items;       // the parse of the current round, in block order
    std::vector<BestItem> bestItems;   // the cheapest parse so far
};

// Rounds of pricing and parsing that EncodeBlockBest allows itself at most;
// it stops sooner once a round no longer gains.
constexpr int BestParseRounds = 8;

// EncodeBlockBest with at most rounds rounds (0: the unpriced start alone).
void EncodeBlockBestRounds(CodecState& state, int rounds);

}  // namespace tome
