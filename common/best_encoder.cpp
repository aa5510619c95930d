// The optimal-parse block encoder: every match length at every byte, priced
// from the symbol counts of an earlier parse, the cheapest path through the
// block, repeated with the new parse's counts. Writes the same bit stream as
// the greedy encoder, through the same symbol and position coding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/best_encoder.h"
#include "common/block_encoder.h"
#include "common/codec_tables.h"
#include "common/huffman_model.h"
#include "common/position_code.h"

namespace tome {

void BestEncoderTablesDeleter::operator()(BestEncoderTables* tables) const {
    delete tables;
}

namespace {

constexpr int PriceScale = 16;  // prices in 1/16 bit

struct Prices {
    uint32_t symbol[SymbolCount];
    uint32_t position[PosHighCount];  // by (distance - 1) / 64
};

void SetPositionPrices(Prices& prices) {
    for (int u = 0; u < PosHighCount; ++u)
        prices.position[u] = static_cast<uint32_t>((posCodeLen[u] + PosLowBits) * PriceScale);
}

// The codes of the initial model: 9 bits for symbols 0..115, 8 for the rest.
void SetFlatPrices(Prices& prices) {
    for (int s = 0; s < SymbolCount; ++s)
        prices.symbol[s] = static_cast<uint32_t>((s < 116 ? 9 : 8) * PriceScale);
    SetPositionPrices(prices);
}

// What one more occurrence of a symbol costs in an adaptive model whose
// counts start at smoothing and end at those of the parse.
void SetCountPrices(Prices& prices, const uint32_t* counts, double smoothing) {
    uint32_t total = 0;
    for (int s = 0; s < SymbolCount; ++s)
        total += counts[s];
    const double all = std::log2(total + smoothing * SymbolCount);
    for (int s = 0; s < SymbolCount; ++s)
        prices.symbol[s] =
            static_cast<uint32_t>(std::lround((all - std::log2(counts[s] + smoothing)) * PriceScale));
    SetPositionPrices(prices);
}

void CountSymbols(const std::vector<BestItem>& items, const uint8_t* block, uint32_t* counts) {
    std::fill(counts, counts + SymbolCount, 0u);
    size_t at = 0;
    for (const BestItem& item : items) {
        ++counts[item.length == 1 ? block[at] : MatchSymbolBase + item.length];
        at += item.length;
    }
}

// A start without prices: at each byte the longest match (nearest of the
// longest), or a literal; lazy waits one byte when the next match is longer.
void ParseGreedy(BestEncoderTables& t, size_t n, bool lazy) {
    const BestMatch* const matches = t.finder.matches.data();
    const uint32_t* const first = t.finder.first.data();
    t.items.clear();
    for (size_t i = 0; i < n;) {
        BestItem item{1, 0};
        if (first[i + 1] > first[i]) {
            const BestMatch m = matches[first[i + 1] - 1];
            const bool waits = lazy && i + 1 < n && first[i + 2] > first[i + 1] &&
                               matches[first[i + 2] - 1].length > m.length;
            if (!waits) item = {m.length, m.distance};
        }
        t.items.push_back(item);
        i += item.length;
    }
}

// The cheapest path from the block's start to its end, each item priced on
// its own. cost[j] holds the price of the cheapest path over the first j
// bytes, shifted up by LengthBits, and the length of that path's last item in
// the bits below: one minimum then keeps both, without a jump, and on equal
// prices the shorter last item wins. Each byte's matches give every length
// up to the longest, each with its nearest distance (the cheapest position
// code for it), which the walk back finds again from the length alone.
constexpr int LengthBits = 6;
constexpr int32_t Unreached = INT32_MAX;
static_assert(LookAhead < (1 << LengthBits));

void ParseCheapest(BestEncoderTables& t, const uint8_t* block, size_t n, const Prices& prices) {
    const BestMatch* const matches = t.finder.matches.data();
    const uint32_t* const first = t.finder.first.data();
    int32_t* const cost = t.cost.data();
    std::fill(cost + 1, cost + n + 1, Unreached);
    cost[0] = 0;
    int32_t literal[256];
    for (int b = 0; b < 256; ++b)
        literal[b] = static_cast<int32_t>(prices.symbol[b] << LengthBits | 1);
    int32_t length[LookAhead + 1];
    for (int l = MatchThreshold + 1; l <= LookAhead; ++l)
        length[l] = static_cast<int32_t>(prices.symbol[MatchSymbolBase + l] << LengthBits | l);
    for (size_t i = 0; i < n; ++i) {
        const int32_t here = cost[i] & ~((1 << LengthBits) - 1);
        int32_t* const to = cost + i;
        to[1] = std::min(to[1], here + literal[block[i]]);
        int l = MatchThreshold + 1;
        for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
            const BestMatch m = matches[k];
            const int32_t base =
                here + static_cast<int32_t>(prices.position[(m.distance - 1) >> PosLowBits] << LengthBits);
            for (; l <= m.length; ++l)
                to[l] = std::min(to[l], base + length[l]);
        }
    }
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

// What a parse costs in an adaptive model whose counts start at 1, in bits:
// the symbols' part depends on their counts alone, not on their order. The
// adaptive Huffman code comes within about 1% of it.
double ModelCost(const std::vector<BestItem>& items, const uint32_t* counts) {
    double bits = 0;
    uint32_t total = 0;
    for (int s = 0; s < SymbolCount; ++s) {
        bits -= std::lgamma(counts[s] + 1.0);
        total += counts[s];
    }
    bits += std::lgamma(total + static_cast<double>(SymbolCount)) - std::lgamma(static_cast<double>(SymbolCount));
    bits /= std::log(2.0);
    for (const BestItem& item : items)
        if (item.length > 1) bits += posCodeLen[(item.distance - 1) >> PosLowBits] + PosLowBits;
    return bits;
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

void EncodeBlockBestWith(CodecState& state, const BestEncoderOptions& options) {
    if (state.inPos >= state.inLen) return;
    if (!state.bestTables) state.bestTables.reset(new BestEncoderTables);
    BestEncoderTables& t = *state.bestTables;
    const uint8_t* const block = state.inBuf + state.inPos;
    const size_t n = static_cast<size_t>(state.inLen - state.inPos);

    FindBestMatches(t.finder, block, n);
    if (t.cost.size() < n + 1) t.cost.resize(n + 1);

    uint32_t counts[SymbolCount];
    Prices prices;
    if (options.start == 0) {
        SetFlatPrices(prices);
        ParseCheapest(t, block, n, prices);
    } else {
        ParseGreedy(t, n, options.start == 2);
    }
    CountSymbols(t.items, block, counts);
    double bestCost = ModelCost(t.items, counts);
    t.bestItems = t.items;
    for (int pass = 0; pass < options.passes; ++pass) {
        SetCountPrices(prices, counts, options.smoothing);
        ParseCheapest(t, block, n, prices);
        CountSymbols(t.items, block, counts);
        const double cost = ModelCost(t.items, counts);
        if (cost < bestCost || !options.keepBest) {
            bestCost = cost;
            t.bestItems = t.items;
        }
    }
    EmitParse(state, t.bestItems, block);
    state.inPos = state.inLen;
}

void EncodeBlockBest(CodecState& state) {
    EncodeBlockBestWith(state, BestEncoderOptions{});
}

}  // namespace tome
