// The block codec end to end: the coded bytes of known blocks, decoding of
// odd input, the window's reach, and codes longer than 16 bits. The round
// trips and the worst-case size bound, shared with the optimal-parse
// encoder, are in encoder_round_trip_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_encoder.h"
#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "tests/block_coding.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using test::Bytes;
using test::Item;
using test::Items;

// The greedy encoder and the decoder through the tests' block calls, with
// a fresh record where none is given.
Bytes Encode(CodecState& state, const Bytes& block) {
    return test::EncodeGreedy(state, block);
}

Bytes Encode(const Bytes& block) {
    CodecState state(CodecRole::Encoder);
    return Encode(state, block);
}

Bytes Decode(CodecState& state, const Bytes& coded, int32_t expected) {
    return test::DecodeExactly(state, coded, expected);
}

Bytes Decode(const Bytes& coded, int32_t expected) {
    CodecState state;
    return Decode(state, coded, expected);
}

struct Vector {
    const char* name;
    Bytes block;
    Bytes coded;
};

// Runs of bytes, each a byte value and a count.
Bytes Runs(std::initializer_list<std::pair<uint8_t, size_t>> runs) {
    Bytes block;
    for (const auto& [byte, count] : runs)
        block.insert(block.end(), count, byte);
    return block;
}

std::vector<Vector> KnownVectors() {
    return {
        {"LiteralWithFill", test::ToBytes("A"), {0xE6, 0x80}},
        {"MatchAfterLiteral", test::ToBytes("aaaa"), {0xF6, 0xC6, 0x00, 0x00}},
        {"MatchIntoInitialBlanks", test::ToBytes("    x"), {0x8D, 0x00, 0x02, 0x00}},
        {"OverlappingMatch", test::ToBytes("abcabcabcabc"), {0xF6, 0xFB, 0xBD, 0xF2, 0x40, 0x20}},
        {"MatchBetweenLiterals",
         test::ToBytes("hello hello hello world"),
         {0xFA, 0x7C, 0x7F, 0x18, 0x7F, 0xB9, 0x60, 0x28, 0x1E, 0x17, 0xFA, 0xFF, 0xC0}},
        {"ByteWithEightBitCode", {116}, {0x00}},
        // Blocks of 61 to 118 bytes end before the whole start of the ring is
        // rewritten: keys that run round the ring's end read zeros in the copy
        // behind it where the ring's start still holds blanks, and which of
        // equally long matches is taken follows from those bytes.
        {"EndsBeforeTheRingStartIsRewritten",
         Runs({{0, 29}, {'a', 9}, {' ', 3}, {0, 46}}),
         {0xC6, 0x52, 0x80, 0x3D, 0xB2, 0x20, 0x0A, 0x91, 0x44, 0xD0, 0xE4}},
        {"BlanksEndBeforeTheRingStartIsRewritten",
         Runs({{' ', 26}, {0, 9}, {'a', 2}, {' ', 69}}),
         {0xA3, 0x00, 0x63, 0x24, 0x40, 0x1E, 0xDC, 0x2A, 0x32, 0x82, 0x48, 0x00}},
        {"ZerosEndBeforeTheRingStartIsRewritten",
         Runs({{0, 28}, {' ', 24}, {0, 31}}),
         {0xC6, 0x52, 0x00, 0x2F, 0x46, 0x71, 0x83, 0x60}},
    };
}

TEST(BlockCodecVectorTest, KnownBlocksCodeExactlyAndDecodeBack) {
    CodecState reused(CodecRole::Encoder);  // the same record for every block: nothing may leak between them
    for (const Vector& v : KnownVectors()) {
        EXPECT_EQ(Encode(v.block), v.coded) << v.name;
        EXPECT_EQ(Encode(reused, v.block), v.coded) << v.name << " (reused record)";
        EXPECT_EQ(Decode(v.coded, static_cast<int32_t>(v.block.size())), v.block) << v.name;
        EXPECT_EQ(Decode(reused, v.coded, static_cast<int32_t>(v.block.size())), v.block) << v.name;
    }
}

TEST(BlockCodecVectorTest, EverySingleByteIsOneLiteral) {
    for (int b = 0; b < 256; ++b) {
        const Bytes block{static_cast<uint8_t>(b)};
        const Bytes coded = Encode(block);
        EXPECT_EQ(coded.size(), b < 116 ? 2u : 1u) << "byte " << b;
        EXPECT_EQ(Decode(coded, 1), block) << "byte " << b;
    }
}

TEST(BlockCodecVectorTest, HundredBlanksAreTwoMatchesIntoTheInitialBlanks) {
    const Bytes block(100, ' ');
    const Bytes coded = Encode(block);
    EXPECT_EQ(coded.size(), 5u);
    const std::vector<Item> items = Items(coded, block.size());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].symbol, MatchSymbolBase + 60);
    EXPECT_EQ(items[0].distance, 60);  // position 59: ring position 3976
    EXPECT_EQ(items[1].symbol, MatchSymbolBase + 40);
    EXPECT_EQ(Decode(coded, 100), block);
}

// Blanks match the blank-filled window for a full 60 bytes at every step, so
// what is left after the first match is cut: 40 and 3 bytes give a match of
// exactly that length, 2 bytes two literals.
TEST(BlockCodecVectorTest, LastMatchIsCutToTheBytesLeft) {
    const struct {
        size_t blanks;
        std::vector<int> symbols;
    } cases[] = {
        {100, {MatchSymbolBase + 60, MatchSymbolBase + 40}},
        {63, {MatchSymbolBase + 60, MatchSymbolBase + 3}},
        {62, {MatchSymbolBase + 60, ' ', ' '}},
    };
    for (const auto& c : cases) {
        const Bytes block(c.blanks, ' ');
        const Bytes coded = Encode(block);
        std::vector<int> symbols;
        for (const Item& item : Items(coded, block.size()))
            symbols.push_back(item.symbol);
        EXPECT_EQ(symbols, c.symbols) << c.blanks;
        EXPECT_EQ(Decode(coded, static_cast<int32_t>(block.size())), block) << c.blanks;
    }
}

TEST(BlockCodecDecoderTest, OddInput) {
    EXPECT_EQ(Decode({0xE6}, 1), Bytes{64}) << "the missing ninth bit reads as 0";

    CodecState state;
    EXPECT_EQ(Decode(state, {}, 3), Bytes(61, 116)) << "literal 116, then a match of 60 at distance 1";
    EXPECT_GT(state.bitsTaken, 0u);
    EXPECT_EQ(state.inPos, 0);

    for (int32_t expected : {0, -1, INT32_MIN}) {
        const Bytes coded{0xE6, 0x80};
        EXPECT_EQ(Decode(state, coded, expected), Bytes{}) << expected;
        EXPECT_EQ(state.inPos, 0) << expected;
        EXPECT_EQ(state.bitsTaken, 0u) << expected;
    }
}

TEST(BlockCodecDecoderTest, HugeExpectedStopsBeforeOutCountWraps) {
    CodecState state;
    Bytes out(0x10000, 0xAA);
    state.inBuf = nullptr;
    state.inLen = 0;
    state.outBuf = out.data();
    state.outCount = 1000;
    DecodeBlock(state, INT32_MAX);
    EXPECT_GE(state.outCount, 0xFFFF - 2 * (LookAhead - 1));
    EXPECT_LE(state.outCount, 0xFFFF);
    EXPECT_EQ(out[999], 0xAA);
    EXPECT_EQ(out[0xFFFF], 0xAA);
}

// A block cut short needs more bits than it holds, and the decoder says so
// through bitsTaken; the full block never does.
TEST(BlockCodecDecoderTest, TruncatedBlockIsNoticed) {
    const Bytes block = test::RandomText(3, 6000);
    Bytes coded = Encode(block);
    CodecState state;
    EXPECT_EQ(Decode(state, coded, 6000), block);
    EXPECT_LE(state.bitsTaken, 8u * coded.size());
    coded.resize(coded.size() - 2);
    Decode(state, coded, 6000);
    EXPECT_GT(state.bitsTaken, 8u * coded.size());
}

// Random and bit-flipped input never makes the decoder read or write outside
// its areas (checked by the exact-size vectors under the sanitizers) and it
// stops within the overshoot of a whole match.
TEST(BlockCodecDecoderTest, CorruptInputStaysInBounds) {
    std::mt19937_64 gen(9);
    const Bytes good = Encode(test::RandomText(4, 6000));
    CodecState state;
    for (int round = 0; round < 200; ++round) {
        Bytes coded = round < 100 ? test::RandomBytes(round, gen() % 3000) : good;
        if (round >= 100) coded[gen() % coded.size()] ^= static_cast<uint8_t>(1 << (gen() % 8));
        const int32_t expected = static_cast<int32_t>(gen() % 16000);
        const Bytes out = Decode(state, coded, expected);
        ASSERT_GE(out.size(), static_cast<size_t>(expected));
        ASSERT_LT(out.size(), static_cast<size_t>(expected) + LookAhead);
        ASSERT_EQ(Decode(coded, expected), out) << "invalid input must still decode the same way every time";
    }
}

// A repeat of 30 random bytes D bytes after their first occurrence, the gap
// between them other random bytes: found up to distance 4036 (position 4035).
TEST(BlockCodecRoundTripTest, RepeatAtTheWindowsReach) {
    for (size_t distance : {4035u, 4036u, 4037u}) {
        Bytes block = test::RandomBytes(distance, distance + 30);
        std::copy(block.begin(), block.begin() + 30, block.begin() + static_cast<long>(distance));
        const Bytes coded = Encode(block);
        const std::vector<Item> items = Items(coded, block.size());
        const auto at =
            std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.offset == distance; });
        ASSERT_NE(at, items.end()) << distance;
        if (distance <= 4036) {
            EXPECT_EQ(at->symbol, MatchSymbolBase + 30) << distance;
            EXPECT_EQ(at->distance, static_cast<int>(distance));
        } else {
            EXPECT_LT(at->symbol, 256) << "nothing found at distance 4037";
        }
        EXPECT_EQ(Decode(coded, static_cast<int32_t>(block.size())), block);
    }
}

// Codes longer than 16 bits come from weights that a block of the programs'
// sizes never reaches; here the model is driven there directly, and the code
// must go out whole and come back as the same symbol.
TEST(BlockCodecBoundTest, CodeLongerThan16BitsIsWrittenWhole) {
    CodecState encoder(CodecRole::Encoder), decoder;
    InitHuffModel(encoder);
    InitHuffModel(decoder);
    const int weights[] = {289, 382, 645, 1737, 1999, 3732, 7196, 14646};
    for (int k = 0; k < 8; ++k) {
        for (int i = 1; i < weights[k]; ++i) {
            UpdateHuffModel(encoder, SymbolCount - 1 - k);
            UpdateHuffModel(decoder, SymbolCount - 1 - k);
        }
    }
    int deepest = 0;
    uint32_t depth = 0;
    for (int s = 0; s < SymbolCount; ++s) {
        uint32_t length = 0;
        for (int n = encoder.tables->huffParent[LeafBase + s]; n != RootNode;
             n = encoder.tables->huffParent[n])
            ++length;
        if (length > depth) deepest = s, depth = length;
    }
    ASSERT_GT(depth, 16u);

    Bytes out(16, 0);
    encoder.outBuf = out.data();
    encoder.outCount = 0;
    const int symbols[] = {deepest, 'x', deepest};
    for (int s : symbols)
        EncodeSymbol(encoder, s);
    FlushBits(encoder);
    out.resize(encoder.outCount);

    decoder.inBuf = out.data();
    decoder.inLen = static_cast<uint16_t>(out.size());
    EXPECT_EQ(DecodeSymbol(decoder), deepest);
    EXPECT_EQ(decoder.bitsTaken, depth);
    EXPECT_EQ(DecodeSymbol(decoder), 'x');
    EXPECT_EQ(DecodeSymbol(decoder), deepest);
    EXPECT_LE(decoder.bitsTaken, 8u * out.size());
}

// The coding threads keep their records side by side in one array and write
// their bit state on every symbol: a record that shared a cache line (or the
// pair the processor fetches together) with its neighbour would make two
// threads code no faster than one. The same for the tables behind them.
TEST(BlockCodecStateTest, RecordsInAnArrayShareNoCacheLines) {
    constexpr size_t Count = 3;
    for (CodecRole role : {CodecRole::Decoder, CodecRole::Encoder}) {
        const auto states = MakeCodecStates(Count, role);
        for (size_t i = 0; i < Count; ++i) {
            const auto at = reinterpret_cast<uintptr_t>(&states[i]);
            const auto tables = reinterpret_cast<uintptr_t>(states[i].tables.get());
            const auto trees = reinterpret_cast<uintptr_t>(states[i].trees.get());
            EXPECT_EQ(at % CodecAlignment, 0u) << "record " << i;
            EXPECT_EQ(tables % CodecAlignment, 0u) << "tables of record " << i;
            EXPECT_EQ(trees % CodecAlignment, 0u) << "trees of record " << i;
        }
    }
    EXPECT_GE(CodecAlignment, 128u);
}

// A decoder's record holds the model alone: the window and the search trees
// are the greedy encoder's, and most of a record's memory. An encoder's
// record decodes too, to the same bytes.
TEST(BlockCodecStateTest, DecoderRecordsHoldNoSearchTrees) {
    CodecState decoder;
    EXPECT_NE(decoder.tables, nullptr);
    EXPECT_EQ(decoder.trees, nullptr);
    EXPECT_EQ(CodecState(CodecRole::Decoder).trees, nullptr);
    EXPECT_EQ(MakeCodecStates(1, CodecRole::Decoder)[0].trees, nullptr);
    EXPECT_NE(MakeCodecStates(1, CodecRole::Encoder)[0].trees, nullptr);
    EXPECT_LT(sizeof(CodecTables), 72u * 1024) << "the model";

    CodecState encoder(CodecRole::Encoder);
    ASSERT_NE(encoder.trees, nullptr);
    const Bytes block = test::RandomText(3, 6000);
    const Bytes coded = Encode(encoder, block);
    EXPECT_EQ(Decode(decoder, coded, 6000), block);
    EXPECT_EQ(Decode(encoder, coded, 6000), block);
}

// The whole-block calls set the I/O state themselves, whatever the record
// held before, and the decoder's stays inside the area it is given: an
// expected larger than the area allows is held to it, and the count falls
// short instead of the bytes running past the area's end.
TEST(BlockCodecStateTest, WholeBlockCallsSetTheIoStateAndKeepToTheArea) {
    const Bytes block = test::RandomText(4, 3000);
    CodecState encoder(CodecRole::Encoder);
    encoder.inPos = 17;
    encoder.outCount = 99;
    const Bytes coded = Encode(encoder, block);
    EXPECT_EQ(coded, Encode(block));

    CodecState decoder;
    decoder.inPos = 5;
    decoder.outCount = 1234;
    Bytes whole(block.size() + DecodeSlack);
    EXPECT_EQ(DecodeBlockTo(decoder, coded.data(), static_cast<uint16_t>(coded.size()), whole.data(),
                            whole.size(), static_cast<int32_t>(block.size())),
              block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), whole.begin()));
    EXPECT_LE(decoder.bitsTaken, 8u * coded.size());

    for (size_t room :
         {size_t{0}, size_t{DecodeSlack}, size_t{DecodeSlack + 1}, size_t{1000 + DecodeSlack}}) {
        Bytes part(room);  // exactly the room, so that the sanitizers see a write past it
        const uint16_t produced = DecodeBlockTo(decoder, coded.data(), static_cast<uint16_t>(coded.size()),
                                                part.data(), part.size(), static_cast<int32_t>(block.size()));
        const size_t held = room > DecodeSlack ? room - DecodeSlack : 0;
        EXPECT_GE(produced, held) << room;
        EXPECT_LE(produced, room) << room;
        EXPECT_LT(produced, block.size()) << room;
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + produced, block.begin())) << room;
    }
}

}  // namespace
}  // namespace tome
