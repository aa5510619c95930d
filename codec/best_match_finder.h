// The optimal-parse encoder's match finder: for every byte of a block, every
// match length 3..60 that the window offers, each with the nearest distance
// that reaches it. Internal to the codec; used by best_encoder.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace tome {

// Farthest distance back a match may reach: the encoders keep the window of
// the last BlankFill bytes, and the block starts behind BlankFill blanks.
constexpr int BestWindow = BlankFill;

// A match of length 3..60 at distance 1..BestWindow.
struct BestMatch {
    uint16_t length;
    uint16_t distance;
};

// The finder's work areas, grown to the largest block seen and reused.
struct BestMatchTables {
    std::vector<uint8_t> window;  // BlankFill blanks, then the block
    std::vector<int32_t> links;   // per inserted position: its smaller and its greater subtree
    std::vector<int32_t> heads;   // per hash of three bytes: the newest position, the root of its tree
    std::vector<uint32_t> first;  // per block byte i: index of its first match; entry n ends the last list
    std::vector<BestMatch> matches;
};

// Finds the matches of block[0..n). The matches of byte i are
// matches[first[i]..first[i + 1]): their lengths and distances both strictly
// increase, and a length L is reached first by the nearest distance whose
// match is L bytes or longer. So for each L, the first entry of length L or
// more gives the nearest distance for L. Lengths stop at the block's end.
void FindBestMatches(BestMatchTables& t, const uint8_t* block, size_t n);

}  // namespace tome
