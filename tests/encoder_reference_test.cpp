// The block encoder against a second one written plainly from the format's
// definition and sharing no code with the codec: the search trees with their
// byte-by-byte descent, the adaptive Huffman model with its linear scans, the
// position code by its ranges, a bit writer a bit at a time. The codec's
// encoder finds its places and reports by other roads; every block must come
// out byte for byte the same, the short blocks whose keys run past the input
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/block_coding.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using Bytes = std::vector<uint8_t>;

// The plain encoder. Its tables are those of the definition, indexed alike.
class ReferenceEncoder {
  public:
    Bytes Encode(const Bytes& block) {
        out_.clear();
        bitCount_ = 0;
        InitModel();
        for (int i = 4097; i < 4353; ++i)
            right_[i] = 4096;
        for (int i = 0; i <= 4096; ++i)
            parent_[i] = 4096;
        std::fill(ring_, ring_ + 4036, 0x20);
        std::fill(ring_ + 4036, ring_ + sizeof ring_, 0);

        size_t inPos = 0;
        int s = 0, r = 4036, len = 0;
        while (len < 60 && inPos < block.size())
            ring_[r + len++] = block[inPos++];
        for (int i = 1; i <= 60; ++i)
            Insert(r - i);
        Insert(r);
        do {
            if (matchLen_ > len) matchLen_ = len;
            if (matchLen_ <= 2) {
                matchLen_ = 1;
                EncodeSymbol(ring_[r]);
            } else {
                EncodeSymbol(253 + matchLen_);
                EncodePosition(matchPos_);
            }
            const int last = matchLen_;
            int i = 0;
            for (; i < last && inPos < block.size(); ++i) {
                const uint8_t c = block[inPos++];
                Delete(s);
                ring_[s] = c;
                if (s < 59) ring_[4096 + s] = c;
                s = (s + 1) % 4096;
                r = (r + 1) % 4096;
                Insert(r);
            }
            while (i++ < last) {
                Delete(s);
                s = (s + 1) % 4096;
                r = (r + 1) % 4096;
                if (--len != 0) Insert(r);
            }
        } while (len > 0);
        return out_;
    }

  private:
    // Search trees.
    void Insert(int r) {
        int cmp = 1;
        int p = 4097 + ring_[r];
        left_[r] = right_[r] = 4096;
        matchLen_ = 0;
        for (;;) {
            if (cmp >= 0) {
                if (right_[p] == 4096) {
                    right_[p] = r;
                    parent_[r] = p;
                    return;
                }
                p = right_[p];
            } else {
                if (left_[p] == 4096) {
                    left_[p] = r;
                    parent_[r] = p;
                    return;
                }
                p = left_[p];
            }
            int i = 1;
            cmp = 0;
            while (i < 60 && (cmp = ring_[r + i] - ring_[p + i]) == 0)
                ++i;
            if (i > 2) {
                const int pos = ((r - p) & 4095) - 1;
                if (i > matchLen_) {
                    matchPos_ = pos;
                    matchLen_ = i;
                }
                if (matchLen_ < 60 && i == matchLen_ && pos < matchPos_) matchPos_ = pos;
            }
            if (matchLen_ >= 60) break;
        }
        parent_[r] = parent_[p];
        left_[r] = left_[p];
        right_[r] = right_[p];
        parent_[left_[p]] = r;
        parent_[right_[p]] = r;
        (right_[parent_[p]] == p ? right_ : left_)[parent_[p]] = r;
        parent_[p] = 4096;
    }

    void Delete(int p) {
        if (parent_[p] == 4096) return;
        int q;
        if (right_[p] == 4096) {
            q = left_[p];
        } else if (left_[p] == 4096) {
            q = right_[p];
        } else {
            q = left_[p];
            if (right_[q] != 4096) {
                do {
                    q = right_[q];
                } while (right_[q] != 4096);
                right_[parent_[q]] = left_[q];
                parent_[left_[q]] = parent_[q];
                left_[q] = left_[p];
                parent_[left_[p]] = q;
            }
            right_[q] = right_[p];
            parent_[right_[p]] = q;
        }
        parent_[q] = parent_[p];
        (right_[parent_[p]] == p ? right_ : left_)[parent_[p]] = q;
        parent_[p] = 4096;
    }

    // Adaptive Huffman model.
    void InitModel() {
        for (int s = 0; s < 314; ++s) {
            freq_[s] = 1;
            son_[s] = 627 + s;
            up_[627 + s] = s;
        }
        for (int i = 0, j = 314; j < 627; ++j, i += 2) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            up_[i] = up_[i + 1] = j;
        }
        freq_[627] = 0xFFFF;
        up_[626] = 0;
    }

    void Rebuild() {
        int j = 0;
        for (int i = 0; i < 627; ++i) {
            if (son_[i] >= 627) {
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        for (int i = 0, k; j < 627; ++j, i += 2) {
            const int f = freq_[i] + freq_[i + 1];
            for (k = j - 1; freq_[k] > f; --k) {
            }
            ++k;
            for (int m = j; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = f;
            son_[k] = i;
        }
        for (int i = 0; i < 627; ++i) {
            const int k = son_[i];
            up_[k] = i;
            if (k < 627) up_[k + 1] = i;
        }
    }

    void Update(int symbol) {
        if (freq_[626] == 0x8000) Rebuild();
        int c = up_[627 + symbol];
        do {
            const int k = ++freq_[c];
            if (k > freq_[c + 1]) {
                int l = c + 1;
                while (k > freq_[l + 1])
                    ++l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                const int i = son_[c];
                up_[i] = l;
                if (i < 627) up_[i + 1] = l;
                const int j = son_[l];
                son_[l] = i;
                up_[j] = c;
                if (j < 627) up_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
            c = up_[c];
        } while (c != 0);
    }

    void EncodeSymbol(int symbol) {
        std::vector<int> bits;
        for (int n = up_[627 + symbol]; n != 626; n = up_[n])
            bits.push_back(n & 1);
        for (size_t i = bits.size(); i-- > 0;)
            PutBit(bits[i]);
        Update(symbol);
    }

    // The position code by the ranges of its table: the prefix of p / 64,
    // then the 6 low bits.
    void EncodePosition(int p) {
        const int u = p / 64;
        int length, code;
        if (u == 0) {
            length = 3, code = 0x00;
        } else if (u < 4) {
            length = 4, code = 0x20 + 0x10 * (u - 1);
        } else if (u < 12) {
            length = 5, code = 0x50 + 8 * (u - 4);
        } else if (u < 24) {
            length = 6, code = 0x90 + 4 * (u - 12);
        } else if (u < 48) {
            length = 7, code = 0xC0 + 2 * (u - 24);
        } else {
            length = 8, code = 0xF0 + (u - 48);
        }
        for (int i = 0; i < length; ++i)
            PutBit((code >> (7 - i)) & 1);
        for (int i = 5; i >= 0; --i)
            PutBit((p >> i) & 1);
    }

    // Bits fill each byte from its most significant bit down; the last byte
    // is padded with 0 bits.
    void PutBit(int bit) {
        if (bitCount_ % 8 == 0) out_.push_back(0);
        if (bit) out_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }

    uint8_t ring_[4096 + 59];
    int left_[4097], right_[4353], parent_[4097];
    int matchLen_ = 0, matchPos_ = 0;
    int freq_[628], son_[627], up_[941];
    Bytes out_;
    size_t bitCount_ = 0;
};

// Runs of a few byte values (the blank, 0 and a letter), of random lengths:
// long equal keys, keys that run past a short block's end into the ring's
// initial content, and blocks of 61 to 118 bytes that end before the whole
// start of the ring is rewritten.
Bytes RandomRuns(std::mt19937_64& gen, size_t size) {
    Bytes block;
    while (block.size() < size) {
        const uint8_t byte = " \0a"[gen() % 3];
        block.insert(block.end(), std::min<size_t>(1 + gen() % 70, size - block.size()), byte);
    }
    return block;
}

// Copies from earlier in the block over a small alphabet: many matches of
// equal length at different distances, where the nearest must win.
Bytes RandomRepeats(std::mt19937_64& gen, size_t size) {
    Bytes block(size);
    const size_t period = 1 + gen() % 40;
    for (size_t i = 0; i < size; ++i)
        block[i] = i >= period && gen() % 8 != 0 ? block[i - period] : static_cast<uint8_t>('a' + gen() % 3);
    return block;
}

TEST(EncoderReferenceTest, ShortBlocksOfRunsAndRepeats) {
    std::mt19937_64 gen(11);
    CodecState state(CodecRole::Encoder);
    ReferenceEncoder reference;
    for (int n = 0; n < 6000; ++n) {
        const size_t size = 1 + gen() % 200;
        const Bytes block = n % 2 ? RandomRuns(gen, size) : RandomRepeats(gen, size);
        ASSERT_EQ(test::EncodeGreedy(state, block), reference.Encode(block))
            << "block " << n << ", " << size << " bytes";
    }
}

TEST(EncoderReferenceTest, RealTextAtSeveralBlockSizes) {
    const std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::mt19937_64 gen(12);
    CodecState state(CodecRole::Encoder);
    ReferenceEncoder reference;
    for (const std::string& file : files) {
        const Bytes text = test::ReadFileBytes(file);
        for (int n = 0; n < 12; ++n) {
            const size_t size =
                std::min<size_t>(text.size(), n < 4 ? 1 + gen() % 400 : 1 + gen() % MaxBlockSize);
            const size_t at = gen() % (text.size() - size + 1);
            const Bytes block(text.begin() + static_cast<long>(at),
                              text.begin() + static_cast<long>(at + size));
            ASSERT_EQ(test::EncodeGreedy(state, block), reference.Encode(block))
                << file << " at " << at << ", " << size;
        }
    }
}

}  // namespace
}  // namespace tome
