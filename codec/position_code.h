// The fixed prefix code of a match position's upper 6 bits (u = p / 64, 0..63),
// in both directions: the encoder's code and length per u, and the decoder's
// u and length per next 8 bits of the stream. Built at compile time from the
// code lengths; the lower 6 bits of a position follow the prefix as they are.
#pragma once

#include <array>
#include <cstdint>

namespace tome {

constexpr int PosHighCount = 64;  // values of u
constexpr int PosLowBits = 6;     // plain bits after the prefix

// Code length of u: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and
// 16 of 8. Nearer positions are more frequent and get the shorter codes.
constexpr uint8_t PosCodeLenOf(int u) {
    return u < 1 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
}

// Canonical codes: u = 0 is 000, every further code is the previous one plus
// 1, with 0 bits appended where the length grows. Each code is kept at the top
// of a byte, lower bits 0.
constexpr std::array<uint8_t, PosHighCount> BuildPosCodeBits() {
    std::array<uint8_t, PosHighCount> bits{};
    unsigned code = 0;
    for (int u = 0; u < PosHighCount; ++u) {
        bits[u] = static_cast<uint8_t>(code << (8 - PosCodeLenOf(u)));
        if (u + 1 < PosHighCount) code = (code + 1) << (PosCodeLenOf(u + 1) - PosCodeLenOf(u));
    }
    return bits;
}

constexpr std::array<uint8_t, PosHighCount> BuildPosCodeLen() {
    std::array<uint8_t, PosHighCount> len{};
    for (int u = 0; u < PosHighCount; ++u)
        len[u] = PosCodeLenOf(u);
    return len;
}

inline constexpr std::array<uint8_t, PosHighCount> posCodeLen = BuildPosCodeLen();
inline constexpr std::array<uint8_t, PosHighCount> posCodeBits = BuildPosCodeBits();

// Decoder side, indexed by the next 8 bits b: every b that begins with the
// code of u maps to u and the code's length.
constexpr std::array<uint8_t, 256> BuildPosDecode(bool wantLen) {
    std::array<uint8_t, 256> table{};
    for (int u = 0; u < PosHighCount; ++u) {
        const int first = posCodeBits[u];
        const int span = 1 << (8 - posCodeLen[u]);
        for (int b = first; b < first + span; ++b)
            table[b] = static_cast<uint8_t>(wantLen ? posCodeLen[u] : u);
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> posDecodeHigh = BuildPosDecode(false);
inline constexpr std::array<uint8_t, 256> posDecodeLen = BuildPosDecode(true);

namespace position_code_checks {

// The code is complete (Kraft sum exactly 1), so every 8-bit pattern decodes
// and the last code is all ones.
constexpr bool CodeIsComplete() {
    unsigned sum = 0;
    for (int u = 0; u < PosHighCount; ++u)
        sum += 256u >> posCodeLen[u];
    return sum == 256 && posCodeBits[PosHighCount - 1] == 0xFF;
}
static_assert(CodeIsComplete());

// The codes of each length start where the format's table says.
static_assert(posCodeBits[0] == 0x00 && posCodeBits[1] == 0x20 && posCodeBits[3] == 0x40);
static_assert(posCodeBits[4] == 0x50 && posCodeBits[11] == 0x88);
static_assert(posCodeBits[12] == 0x90 && posCodeBits[23] == 0xBC);
static_assert(posCodeBits[24] == 0xC0 && posCodeBits[47] == 0xEE);
static_assert(posCodeBits[48] == 0xF0 && posCodeBits[63] == 0xFF);

// The decoder's ranges by b, and the round trip u -> code -> u.
constexpr bool DecodeMatchesRanges() {
    for (int b = 0; b < 256; ++b) {
        int u = 0, len = 0;
        if (b < 0x20) {
            u = 0, len = 3;
        } else if (b < 0x50) {
            u = 1 + (b - 0x20) / 16, len = 4;
        } else if (b < 0x90) {
            u = 4 + (b - 0x50) / 8, len = 5;
        } else if (b < 0xC0) {
            u = 12 + (b - 0x90) / 4, len = 6;
        } else if (b < 0xF0) {
            u = 24 + (b - 0xC0) / 2, len = 7;
        } else {
            u = 48 + (b - 0xF0), len = 8;
        }
        if (posDecodeHigh[b] != u || posDecodeLen[b] != len) return false;
    }
    for (int u = 0; u < PosHighCount; ++u)
        if (posDecodeHigh[posCodeBits[u]] != u || posDecodeLen[posCodeBits[u]] != posCodeLen[u]) return false;
    return true;
}
static_assert(DecodeMatchesRanges());

}  // namespace position_code_checks

}  // namespace tome
