// The optimal-parse encoder: its match finder against a brute-force search,
// its rounds and I/O contract, the streams' ranges, and the corpus, where it
// must beat the greedy encoder. Its round trips and bound, shared with the
// greedy encoder, are in encoder_round_trip_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/best_match_finder.h"
#include "codec/block_decoder.h"
#include "codec/codec.h"
#include "codec/codec_tables.h"
#include "codec/huffman_model.h"
#include "tests/block_coding.h"
#include "tests/codec_fixtures.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using test::Bytes;
using test::EncodeBest;
using test::EncodeGreedy;
using test::Item;
using test::Items;
using test::Periodic;
using test::RepeatAt;
using test::TwoLetters;

// Decodes a block of the given size (see tests/block_coding.h).
Bytes Decode(CodecState& state, const Bytes& coded, size_t expected) {
    return test::DecodeExactly(state, coded, static_cast<int32_t>(expected));
}

// Every match of the window (BlankFill blanks, then the block) at block byte
// i, by plain search: walking the distances from 1 up, each one whose match
// is longer than all nearer ones.
std::vector<BestMatch> BruteForceMatches(const Bytes& window, size_t i, size_t n) {
    const size_t at = BlankFill + i;
    const size_t limit = std::min<size_t>(LookAhead, n - i);
    std::vector<BestMatch> found;
    size_t longest = MatchThreshold;
    for (size_t d = 1; d <= static_cast<size_t>(BestWindow) && longest < limit; ++d) {
        size_t len = 0;
        while (len < limit && window[at + len] == window[at - d + len])
            ++len;
        if (len > longest) {
            found.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(d)});
            longest = len;
        }
    }
    return found;
}

TEST(BestMatchFinderTest, EveryLengthComesWithItsNearestDistance) {
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"text", test::RandomText(1, 3000)},
        {"two letters", TwoLetters(2500)},
        {"blanks", Bytes(200, ' ')},
        {"blanks, then text, then blanks",
         [] {
             Bytes b(70, ' ');
             const Bytes text = test::RandomText(3, 100);
             b.insert(b.end(), text.begin(), text.end());
             b.insert(b.end(), 65, ' ');
             return b;
         }()},
        {"a byte, then blanks that only the oldest blanks match",
         [] {
             Bytes b(71, ' ');
             b[0] = 'x';
             return b;
         }()},
        {"period 7", Periodic(7, 500)},
        {"one byte", test::ToBytes("x")},
        {"two bytes", test::ToBytes("  ")},
        {"short into the blanks", test::ToBytes("    x   ")},
        {"repeat at 4035", RepeatAt(4035)},
        {"repeat at 4036", RepeatAt(4036)},
        {"repeat at 4037", RepeatAt(4037)},
    };
    BestMatchTables finder;  // reused: nothing may leak from one block to the next
    for (const auto& c : cases) {
        const size_t n = c.block.size();
        FindBestMatches(finder, c.block.data(), n);
        Bytes window(BlankFill, Blank);
        window.insert(window.end(), c.block.begin(), c.block.end());
        ASSERT_EQ(finder.first.size(), n + 1) << c.name;
        for (size_t i = 0; i < n; ++i) {
            const std::vector<BestMatch> expected = BruteForceMatches(window, i, n);
            const std::vector<BestMatch> got(finder.matches.begin() + finder.first[i],
                                             finder.matches.begin() + finder.first[i + 1]);
            ASSERT_EQ(got.size(), expected.size()) << c.name << " at " << i;
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].length, expected[k].length) << c.name << " at " << i << ", match " << k;
                ASSERT_EQ(got[k].distance, expected[k].distance) << c.name << " at " << i << ", match " << k;
            }
        }
    }
}

TEST(BestEncoderRoundTripTest, EveryRoundCountDecodes) {
    CodecState encoder, decoder;
    const Bytes block = test::RandomText(9, 6000);
    for (int rounds : {0, 1, 2, BestParseRounds, 20}) {
        const Bytes coded = EncodeBest(encoder, block, rounds);
        EXPECT_EQ(Decode(decoder, coded, block.size()), block) << rounds << " rounds";
    }
}

// The I/O contract of EncodeBlock: the bytes from inPos on, appended from
// outCount on, inPos left at inLen.
TEST(BestEncoderRoundTripTest, CodesFromInPosAndAppendsAtOutCount) {
    const Bytes block = test::RandomText(5, 2000);
    CodecState alone;
    const Bytes coded = EncodeBest(alone, Bytes(block.begin() + 100, block.end()));

    Bytes out(7 + MaxEncodedSize(block.size() - 100), 0x55);
    CodecState state;
    state.inBuf = block.data();
    state.inLen = static_cast<uint16_t>(block.size());
    state.inPos = 100;
    state.outBuf = out.data();
    state.outCount = 7;
    EncodeBlockBest(state);
    EXPECT_EQ(state.inPos, block.size());
    ASSERT_EQ(state.outCount, 7 + coded.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 7, [](uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(std::equal(coded.begin(), coded.end(), out.begin() + 7));
}

// The two encoders share the record's model: each leaves it as the other
// needs it, so the greedy bytes stay those of a fresh record.
TEST(BestEncoderTest, GreedyAndBestShareARecord) {
    const Bytes block = test::RandomText(11, 5000);
    CodecState freshGreedy(CodecRole::Encoder), freshBest;
    const Bytes greedy = EncodeGreedy(freshGreedy, block);
    const Bytes best = EncodeBest(freshBest, block);
    CodecState shared(CodecRole::Encoder);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(EncodeBest(shared, block), best);
        EXPECT_EQ(EncodeGreedy(shared, block), greedy);
    }
}

// Matches reach back BlankFill bytes at most, the blanks before the block
// included, and the repeat at the window's very edge is still taken.
TEST(BestEncoderTest, MatchesStayWithinTheWindow) {
    for (size_t distance : {4035u, 4036u, 4037u}) {
        const Bytes block = RepeatAt(distance);
        CodecState state;
        const std::vector<Item> items = Items(EncodeBest(state, block), block.size());
        for (const Item& item : items)
            ASSERT_LE(item.distance, BestWindow) << distance;
        const bool found = std::any_of(items.begin(), items.end(), [&](const Item& item) {
            return item.offset == distance && item.distance == static_cast<int>(distance);
        });
        EXPECT_EQ(found, distance <= 4036u) << distance;
    }
    CodecState state;
    const Bytes blanks(100, ' ');
    const std::vector<Item> items = Items(EncodeBest(state, blanks), blanks.size());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].symbol, MatchSymbolBase + LookAhead) << "the first bytes match the initial blanks";
}

// Every real text, cut as TOMEPK cuts it: each block decodes exactly, each
// file comes out no larger than the greedy encoder makes it, and the whole
// corpus shrinks by the margin this encoder exists for.
TEST(BestEncoderCorpusTest, EveryTextDecodesAndBeatsTheGreedyEncoder) {
    const std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    CodecState encoder(CodecRole::Encoder), decoder;
    for (const auto& [blockSize, mostOfGreedy] : {std::pair{6000u, 0.948}, std::pair{15360u, 0.94}}) {
        size_t greedyTotal = 0, bestTotal = 0;
        for (const std::string& file : files) {
            const Bytes text = test::ReadFileBytes(file);
            size_t greedySize = 0, bestSize = 0;
            for (size_t at = 0; at < text.size(); at += blockSize) {
                const Bytes block(text.begin() + static_cast<long>(at),
                                  text.begin() + static_cast<long>(std::min(text.size(), at + blockSize)));
                const Bytes coded = EncodeBest(encoder, block);
                ASSERT_EQ(Decode(decoder, coded, block.size()), block) << file << " at " << at;
                ASSERT_LE(decoder.bitsTaken, 8u * coded.size()) << file << " at " << at;
                bestSize += coded.size();
                greedySize += EncodeGreedy(encoder, block).size();
            }
            EXPECT_LE(bestSize, greedySize) << file << " in blocks of " << blockSize;
            greedyTotal += greedySize;
            bestTotal += bestSize;
        }
        EXPECT_LE(static_cast<double>(bestTotal), mostOfGreedy * static_cast<double>(greedyTotal))
            << "blocks of " << blockSize << ": " << bestTotal << " bytes against greedy " << greedyTotal;
    }
}

}  // namespace
}  // namespace tome
