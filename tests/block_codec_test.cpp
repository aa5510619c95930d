// The block codec end to end: the coded bytes of known blocks, decoding of
// odd input, round trips over random data, real text and the window's edges,
// and the worst-case size bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/codec.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using test::Bytes;

Bytes Encode(CodecState& state, const Bytes& block) {
    Bytes out(MaxEncodedSize(block.size()) + 1, 0xAA);
    state.inBuf = block.data();
    state.inLen = static_cast<uint16_t>(block.size());
    state.inPos = 0;
    state.outBuf = out.data();
    state.outCount = 0;
    EncodeBlock(state);
    EXPECT_EQ(state.inPos, block.size());
    EXPECT_LE(state.outCount, MaxEncodedSize(block.size()));
    EXPECT_EQ(out[state.outCount], 0xAA) << "wrote past outCount";
    out.resize(state.outCount);
    return out;
}

Bytes Encode(const Bytes& block) {
    CodecState state;
    return Encode(state, block);
}

// Decodes into an area of exactly expected + 59 bytes (more would hide an
// overrun from the sanitizers) and returns what was produced.
Bytes Decode(CodecState& state, const Bytes& coded, int32_t expected) {
    Bytes out(static_cast<size_t>(std::max<int32_t>(expected, 0)) + LookAhead - 1);
    state.inBuf = coded.data();
    state.inLen = static_cast<uint16_t>(coded.size());
    state.inPos = 0;
    state.outBuf = out.data();
    state.outCount = 0;
    DecodeBlock(state, expected);
    out.resize(state.outCount);
    return out;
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
    };
}

TEST(BlockCodecVectorTest, KnownBlocksCodeExactlyAndDecodeBack) {
    CodecState reused;  // the same record for every block: nothing may leak between them
    for (const Vector& v : KnownVectors()) {
        EXPECT_EQ(Encode(v.block), v.coded) << v.name;
        EXPECT_EQ(Encode(reused, v.block), v.coded) << v.name << " (reused record)";
        EXPECT_EQ(Decode(v.coded, static_cast<int32_t>(v.block.size())), v.block) << v.name;
        EXPECT_EQ(Decode(reused, v.coded, static_cast<int32_t>(v.block.size())), v.block) << v.name;
    }
}

}  // namespace
}  // namespace tome
