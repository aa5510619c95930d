// The optimal-parse block encoder: every match length at every byte, priced
// from the symbol counts of an earlier parse, and the cheapest path through
// the block, repeated with each new parse's counts. Writes the same bit
// stream as the greedy encoder, through the same symbol and position coding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "codec/best_encoder.h"
#include "codec/block_encoder.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "codec/position_code.h"

namespace tome {

void BestEncoderTablesDeleter::operator()(BestEncoderTables* tables) const {
    delete tables;
}

namespace {

// A round whose parse is cheaper by less than this is the last: the prices
// have settled. On the corpus half the blocks of 6000 bytes settle within 6
// rounds; the rest still gain a few bits a round.
constexpr double StopBits = 1.0;

// Prices are in 1/8 bit; finer steps change the corpus's output by less
// than 0.01%.
constexpr int PriceScale = 8;

// Per symbol, in PriceScale units.
struct Prices {
    int32_t symbol[SymbolCount];
};

// The symbols' part of a stream costs, in the adaptive model that starts every
// weight at 1, about what an ideal coder with the same adaptive weights
// would spend (the Huffman codes come within 1% on the corpus):
//     log2((N + 313)! / 313!) - sum over s of log2(n_s!)
// for N symbols of which n_s are s. That depends on the counts alone, not on
// the order, and one more s adds log2(N + 314) - log2(n_s + 1): the price of
// s. A symbol the parse does not use costs the most, as a first occurrence
// does in the model. Position codes are fixed and cost what they cost (see
// SetOfferRows).
void SetPrices(Prices& prices, const uint32_t* counts) {
    uint32_t total = 0;
    for (int s = 0; s < SymbolCount; ++s)
        total += counts[s];
    const double all = std::log2(static_cast<double>(total) + SymbolCount);
    for (int s = 0; s < SymbolCount; ++s)
        prices.symbol[s] = static_cast<int32_t>(std::lround((all - std::log2(counts[s] + 1.0)) * PriceScale));
}

// log2(k!), from Stirling's series beyond small k (error below 1e-9 bits).
double Log2Factorial(uint32_t k) {
    if (k < 16) {
        double sum = 0;
        for (uint32_t j = 2; j <= k; ++j)
            sum += std::log2(static_cast<double>(j));
        return sum;
    }
    const double x = k;
    const double ln =
        x * std::log(x) - x + 0.5 * std::log(2 * std::numbers::pi * x) + 1 / (12 * x) - 1 / (360 * x * x * x);
    return ln / std::numbers::ln2;
}

// Counts the parse's symbols and returns what it costs in the model above,
// in bits, position codes included.
double CountAndCost(const std::vector<BestItem>& items, const uint8_t* block, uint32_t* counts) {
    std::fill(counts, counts + SymbolCount, 0u);
    uint32_t positionBits = 0;
    size_t at = 0;
    for (const BestItem& item : items) {
        if (item.length == 1) {
            ++counts[block[at]];
        } else {
            ++counts[MatchSymbolBase + item.length];
            positionBits += posCodeLen[(item.distance - 1) >> PosLowBits] + PosLowBits;
        }
        at += item.length;
    }
    const uint32_t total = static_cast<uint32_t>(items.size());
    double bits = Log2Factorial(total + SymbolCount - 1) - Log2Factorial(SymbolCount - 1) + positionBits;
    for (int s = 0; s < SymbolCount; ++s)
        if (counts[s] > 1) bits -= Log2Factorial(counts[s]);
    return bits;
}

// The start, before any prices: at each byte the longest match, at the
// nearest distance that has it, or a literal.
void ParseLongest(BestEncoderTables& t, size_t n) {
    const BestMatch* const matches = t.finder.matches.data();
    const uint32_t* const first = t.finder.first.data();
    t.items.clear();
    for (size_t i = 0; i < n;) {
        BestItem item{1, 0};
        if (first[i + 1] > first[i]) {
            const BestMatch m = matches[first[i + 1] - 1];
            item = {m.length, m.distance};
        }
        t.items.push_back(item);
        i += item.length;
    }
}

// The cheapest path from the block's start to its end, each item at its
// price: cost[j] holds the price of the cheapest path over the first j bytes,
// shifted up by LengthBits, and the length of that path's last item in the
// bits below, so that one minimum keeps both without a jump (on equal prices
// the shorter last item wins). The walk back finds a match's distance again
// from its length: the nearest that reaches it.
//
// Byte i offers its items to the costs after it in chunks of Lanes entries
// that start at multiples of Lanes in cost, so that every load of a chunk
// reads exactly what an earlier chunk stored (a load that straddles two
// earlier stores would wait for both). Its first chunk holds i + 1, where
// the literal goes, and may begin up to two entries before i; its last ends
// at most Lanes - 1 entries past the block's end, as no match runs past it.
//
// A price is at most log2(N + 314) bits, less than 17 for any block of up to
// 0xFFFF bytes, and every byte can be reached by literals, so no path that is
// kept costs 2^24 units or more, and a shifted price plus an item stays below
// Poison = 2^30. A lane that offers nothing adds Poison, so its sum loses to
// every real one: at an entry already passed it changes nothing, and at one
// ahead it never stays, as the literal from the byte before comes in below.
constexpr int LengthBits = 6;
constexpr int32_t Unreached = INT32_MAX;
constexpr int32_t Poison = int32_t{1} << 30;
constexpr int Lanes = 4;
static_assert(LookAhead < (1 << LengthBits));
static_assert(int64_t{17} * PriceScale * 0xFFFF + 31 * PriceScale < (int64_t{1} << 24));
static_assert((int64_t{1} << (24 + LengthBits)) <= Poison && int64_t{2} * Poison <= INT32_MAX + int64_t{1});

// One chunk of costs, in the compilers' portable vector type: one
// instruction per step wherever there are vector registers.
typedef int32_t LaneVector __attribute__((vector_size(Lanes * sizeof(int32_t))));

// LiteralLane[k] selects lane k alone: where the literal goes in a chunk.
constexpr LaneVector LiteralLane[Lanes] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
static_assert(Lanes == 4);

// The entry of cost where byte i's first chunk begins: the chunk that holds
// i + 1, so its first lane stands for an item length of -2..1.
inline size_t ChunkStart(size_t i) {
    return (i + 1) & ~static_cast<size_t>(Lanes - 1);
}

// Per byte, its offer row, chunk by chunk: for each item length from the
// first lane's on, the price of its position code (0 for the literal, the
// nearest distance's code for a match length), shifted like the costs, and
// Poison where the byte offers no item of that length. Position codes cost
// the same in every round, so the rows are made once per block.
void SetOfferRows(BestEncoderTables& t, size_t n) {
    const BestMatch* const matches = t.finder.matches.data();
    const uint32_t* const first = t.finder.first.data();
    t.offerFirst.resize(n + 1);
    uint32_t size = 0;
    for (size_t i = 0; i < n; ++i) {
        t.offerFirst[i] = size;
        const size_t longest = first[i + 1] > first[i] ? matches[first[i + 1] - 1].length : 1;
        size +=
            static_cast<uint32_t>((i + longest - ChunkStart(i) + Lanes) & ~static_cast<size_t>(Lanes - 1));
    }
    t.offerFirst[n] = size;
    if (t.offers.size() < size) t.offers.resize(size);

    int32_t* row = t.offers.data();
    for (size_t i = 0; i < n; ++i) {
        int32_t* const end = t.offers.data() + t.offerFirst[i + 1];
        for (size_t l = ChunkStart(i); l < i + 1; ++l)
            *row++ = Poison;
        *row++ = 0;                                    // the literal
        if (first[i + 1] > first[i]) *row++ = Poison;  // length 2
        int l = MatchThreshold + 1;
        for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
            const int bits = posCodeLen[(matches[k].distance - 1) >> PosLowBits] + PosLowBits;
            row = std::fill_n(row, matches[k].length + 1 - l, (bits * PriceScale) << LengthBits);
            l = matches[k].length + 1;
        }
        std::fill(row, end, Poison);
        row = end;
    }
}

void ParseCheapest(BestEncoderTables& t, const uint8_t* block, size_t n, const Prices& prices) {
    int32_t* const cost = t.cost.data();
    std::fill(cost + 1, cost + n + Lanes, Unreached);
    cost[0] = 0;
    int32_t literal[256];
    for (int b = 0; b < 256; ++b)
        literal[b] = prices.symbol[b] << LengthBits | 1;
    // Item prices by length + 2 (lengths -2..LookAhead + Lanes - 1); the
    // literal's entry is filled in per byte, the others offer nothing.
    int32_t item[2 + LookAhead + Lanes] = {};
    for (int l = MatchThreshold + 1; l <= LookAhead; ++l)
        item[2 + l] = prices.symbol[MatchSymbolBase + l] << LengthBits | l;

    const int32_t* const offers = t.offers.data();
    const uint32_t* const offerFirst = t.offerFirst.data();
    for (size_t i = 0; i < n; ++i) {
        const int32_t here = cost[i] & ~((1 << LengthBits) - 1);
        const size_t start = ChunkStart(i);
        int32_t* to = cost + start;
        const int32_t* itemPrice = item + 2 + start - i;
        const int32_t* row = offers + offerFirst[i];
        const int32_t* const end = offers + offerFirst[i + 1];
        LaneVector items;
        std::memcpy(&items, itemPrice, sizeof items);
        items += LiteralLane[i + 1 - start] & literal[block[i]];
        for (;;) {
            LaneVector known, offer;
            std::memcpy(&known, to, sizeof known);
            std::memcpy(&offer, row, sizeof offer);
            const LaneVector offered = here + items + offer;
            known = offered < known ? offered : known;
            std::memcpy(to, &known, sizeof known);
            row += Lanes;
            if (row == end) break;
            to += Lanes;
            itemPrice += Lanes;
            std::memcpy(&items, itemPrice, sizeof items);
        }
    }

    const BestMatch* const matches = t.finder.matches.data();
    const uint32_t* const first = t.finder.first.data();
    t.items.clear();
    for (size_t j = n; j > 0;) {
        const int l = cost[j] & ((1 << LengthBits) - 1);
        j -= static_cast<size_t>(l);
        uint16_t distance = 0;
        if (l > 1) {
            uint32_t k = first[j];
            while (matches[k].length < l)
                ++k;
            distance = matches[k].distance;
        }
        t.items.push_back({static_cast<uint16_t>(l), distance});
    }
    std::reverse(t.items.begin(), t.items.end());
}

// Codes the parse into outBuf from outCount on, with the model fresh.
void EmitParse(CodecState& state, const std::vector<BestItem>& items, const uint8_t* block) {
    BeginCodecBlock(state);
    InitHuffModel(state);
    size_t at = 0;
    for (const BestItem& item : items) {
        if (item.length == 1) {
            EncodeSymbol(state, block[at]);
        } else {
            EncodeSymbol(state, MatchSymbolBase + item.length);
            EncodeMatchPosition(state, item.distance - 1);
        }
        at += item.length;
    }
    FlushBits(state);
}

}  // namespace

// The rounds. The longest-match parse gives the first counts; each round
// prices the symbols from the counts of the round before, finds the cheapest
// parse at those prices and counts it. A parse that is cheapest at its own
// predecessor's prices need not be cheaper in the model, so every round's
// parse is costed and the cheapest of all is the one coded. On the corpus
// the gains fall fast: 1 round gives 92% of what 8 give, 3 rounds 98%, and
// more than 8 next to nothing (bench/best_parse_bench.cpp).
//
// The output stays within MaxEncodedSize: the bound of block_encoder.cpp
// holds for every parse, as it counts at most D bits per literal byte and
// D + 14 bits per match of 3 bytes or more.
void EncodeBlockBestRounds(CodecState& state, int rounds) {
    if (state.inPos >= state.inLen) return;  // nothing to code
    if (!state.bestTables) state.bestTables.reset(new BestEncoderTables);
    BestEncoderTables& t = *state.bestTables;
    const uint8_t* const block = state.inBuf + state.inPos;
    const size_t n = static_cast<size_t>(state.inLen - state.inPos);

    FindBestMatches(t.finder, block, n);
    SetOfferRows(t, n);
    if (t.cost.size() < n + Lanes) t.cost.resize(n + Lanes);

    uint32_t counts[SymbolCount];
    ParseLongest(t, n);
    double bestCost = CountAndCost(t.items, block, counts);
    t.bestItems.swap(t.items);
    Prices prices;
    for (int round = 0; round < rounds; ++round) {
        SetPrices(prices, counts);
        ParseCheapest(t, block, n, prices);
        const double cost = CountAndCost(t.items, block, counts);
        if (cost < bestCost) t.bestItems.swap(t.items);
        const bool settled = cost > bestCost - StopBits;
        bestCost = std::min(bestCost, cost);
        if (settled) break;
    }
    EmitParse(state, t.bestItems, block);
    state.inPos = state.inLen;
}

void EncodeBlockBest(CodecState& state) {
    EncodeBlockBestRounds(state, BestParseRounds);
}

}  // namespace tome
