// The two block encoders, the greedy one of TOMEPK and the optimal-parse one
// of pack --best, through one set of round trips and the worst-case size
// bound: random data, runs, short periods and real text around the window's
// edges each come back whole from the stream's own bits, the stream stays
// within MaxEncodedSize, and a fresh record codes the block the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/block_coding.h"
#include "tests/codec_fixtures.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using test::Bytes;

// The encoders, as types: ctest names each test after its type.
struct GreedyEncoder {
    static Bytes Encode(CodecState& state, const Bytes& block) { return test::EncodeGreedy(state, block); }
};

struct BestEncoder {
    static Bytes Encode(CodecState& state, const Bytes& block) { return test::EncodeBest(state, block); }
};

template <typename Encoder>
class EncoderRoundTripTest : public ::testing::Test {
  protected:
    // Encodes with the reused record, checks the bound, decodes with the
    // other, and compares; the last byte holds some of the stream's bits.
    // Also against a fresh record, since no block may depend on the ones
    // coded before it.
    void ExpectRoundTrip(const Bytes& block, const std::string& what) {
        const Bytes coded = Encoder::Encode(encoder, block);
        ASSERT_LE(coded.size(), MaxEncodedSize(block.size())) << what;
        if (block.empty()) {
            EXPECT_TRUE(coded.empty()) << what;
            return;
        }
        const Bytes out = test::DecodeExactly(decoder, coded, static_cast<int32_t>(block.size()));
        ASSERT_EQ(out.size(), block.size()) << what;
        ASSERT_TRUE(out == block) << what;
        ASSERT_LE(decoder.bitsTaken, 8u * coded.size()) << what;
        EXPECT_GT(decoder.bitsTaken, 8u * (coded.size() - 1)) << what << ": a whole byte of padding";
        CodecState fresh(CodecRole::Encoder);
        ASSERT_EQ(Encoder::Encode(fresh, block), coded) << what << ": a fresh record codes differently";
    }

    CodecState encoder{CodecRole::Encoder}, decoder;
};

using Encoders = ::testing::Types<GreedyEncoder, BestEncoder>;
TYPED_TEST_SUITE(EncoderRoundTripTest, Encoders);

// The sizes around the look-ahead (60), the window (4096 and the 4036 a match
// reaches), the block sizes TOMEPK uses and the largest block.
const size_t EdgeSizes[] = {0,    1,    2,    3,    4,    59,   60,   61,   62,    119,   120,  121,
                            4035, 4036, 4037, 4095, 4096, 4097, 6000, 8191, 12000, 15359, 15360};

TYPED_TEST(EncoderRoundTripTest, AroundTheEdges) {
    for (size_t n : EdgeSizes) {
        const std::string size = std::to_string(n);
        this->ExpectRoundTrip(test::RandomBytes(n, n), "random bytes of " + size);
        this->ExpectRoundTrip(test::RandomText(n, n), "random text of " + size);
        this->ExpectRoundTrip(Bytes(n, ' '), "blanks, " + size);
        this->ExpectRoundTrip(Bytes(n, 0), "zeros, " + size);
        this->ExpectRoundTrip(test::Periodic(3, n), "period 3, " + size);
        this->ExpectRoundTrip(test::TwoLetters(n), "two letters, " + size);
    }
    for (size_t distance : {4035u, 4036u, 4037u})
        this->ExpectRoundTrip(test::RepeatAt(distance), "repeat at " + std::to_string(distance));
}

TYPED_TEST(EncoderRoundTripTest, RunsAndShortPeriods) {
    for (size_t n : {61u, 1000u, 15360u}) {
        for (uint8_t b : {0x00, 0x20, 0x41, 0xFF})
            this->ExpectRoundTrip(Bytes(n, b), "run");
        for (size_t period : {2u, 3u, 59u, 60u, 61u, 4035u, 4097u}) {
            const Bytes pattern = test::RandomBytes(period, period);
            Bytes block(n);
            for (size_t i = 0; i < n; ++i)
                block[i] = pattern[i % period];
            this->ExpectRoundTrip(block, "period " + std::to_string(period));
        }
    }
}

TYPED_TEST(EncoderRoundTripTest, RealText) {
    const std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const std::string& file : files) {
        const Bytes text = test::ReadFileBytes(file);
        for (size_t blockSize : {6000u, 15360u}) {
            size_t shown = 0;
            for (size_t at = 0; at < text.size(); at += blockSize) {
                const Bytes block(text.begin() + static_cast<long>(at),
                                  text.begin() + static_cast<long>(std::min(text.size(), at + blockSize)));
                this->ExpectRoundTrip(block, file + " at " + std::to_string(at));
                if (++shown == 40) break;  // enough of each file to keep the test quick
            }
        }
    }
}

// The largest blocks that come closest to the bound: random bytes, and a
// block that always sends the byte whose code is longest in a model fed with
// the same literals (matches only make such a block shorter).
TYPED_TEST(EncoderRoundTripTest, AdversarialBlocksStayWithinMaxEncodedSize) {
    static_assert(MaxBlockSize == 15360);
    EXPECT_EQ(MaxEncodedSize(0), 0u);
    EXPECT_EQ(MaxEncodedSize(MaxBlockSize), 36480u);
    EXPECT_LE(MaxEncodedSize(MaxBlockSize), 0xFFFFu);

    const Bytes rare = test::RarestBytesBlock();
    for (size_t n : {1000u, 6000u, 15360u}) {
        this->ExpectRoundTrip(Bytes(rare.begin(), rare.begin() + static_cast<long>(n)), "rarest bytes");
        this->ExpectRoundTrip(test::RandomBytes(77, n), "random bytes");
    }
}

}  // namespace
}  // namespace tome
