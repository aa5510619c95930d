// The reference decoder: the model as three plain tables, updated and
// rebuilt step by step as the format defines it; nothing optimised.
#include "fuzz/reference_decoder.h"

namespace tome::fuzz {

namespace {

// A tree with 314 leaves has 2 * 314 - 1 = 627 nodes, and the root is the last, 626. A child value
// of 627 or more is a leaf and stands for symbol value - 627.
constexpr int Symbols = 314, Nodes = 627, Root = 626, Limit = 0x8000;

// Nodes are kept in order of rising frequency and siblings sit side by side, so child names only
// the lower one of a pair. Update and Rebuild must keep both rules, or the walk in ReferenceDecode
// goes wrong.
struct Model {
    uint16_t freq[Nodes + 1];
    uint16_t child[Nodes];
    uint16_t parent[Nodes + Symbols];

    Model() {
        for (int s = 0; s < Symbols; ++s) {
            freq[s] = 1;
            child[s] = static_cast<uint16_t>(Nodes + s);
            parent[Nodes + s] = static_cast<uint16_t>(s);
        }
        for (int i = 0, j = Symbols; j < Nodes; ++j, i += 2) {
            freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
            child[j] = static_cast<uint16_t>(i);
            parent[i] = parent[i + 1] = static_cast<uint16_t>(j);
        }
        // A stop for the search in Update: no count exceeds it, so the root is never moved.
        freq[Nodes] = 0xFFFF;
        // Parent 0 ends the climb in Update. Node 0 is always a leaf, so no other node has it as
        // its parent.
        parent[Root] = 0;
    }

    void Rebuild() {
        // Leaves move to the front in their old order, which stays sorted. Halving rounds up (5
        // becomes 3, 1 stays 1), so no count falls to 0.
        for (int i = 0, j = 0; i < Nodes; ++i) {
            if (child[i] >= Nodes) {
                freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
                child[j] = child[i];
                ++j;
            }
        }
        for (int i = 0, j = Symbols; j < Nodes; ++j, i += 2) {
            const unsigned f = freq[i] + freq[i + 1];
            int k = j - 1;
            // The search stops at i + 1 at the latest, as the sum f is not below either of its
            // parts. A new node goes behind nodes of equal frequency.
            while (freq[k] > f)
                --k;
            ++k;
            for (int m = j; m > k; --m) {
                freq[m] = freq[m - 1];
                child[m] = child[m - 1];
            }
            freq[k] = static_cast<uint16_t>(f);
            child[k] = static_cast<uint16_t>(i);
        }
        // The insertions moved nodes about, so the parent links are derived afresh from child; an
        // inner node stands for a pair and sets two.
        for (int i = 0; i < Nodes; ++i) {
            const int k = child[i];
            parent[k] = static_cast<uint16_t>(i);
            if (k < Nodes) parent[k + 1] = static_cast<uint16_t>(i);
        }
    }

    void Update(int symbol) {
        // The root counts all symbols: it starts at 314 and grows by one per update. The rebuild
        // comes before the new symbol is counted.
        if (freq[Root] == Limit) Rebuild();
        int c = parent[Nodes + symbol];
        do {
            const unsigned k = ++freq[c];
            if (k > freq[c + 1]) {
                int l = c + 1;
                // Finds the last node with a count below k. With counts 3, 3, 3, 5 and the first
                // raised to 4, it changes places with the third, giving 3, 3, 4, 5.
                while (k > freq[l + 1])
                    ++l;
                freq[c] = freq[l];
                freq[l] = static_cast<uint16_t>(k);
                const int i = child[c];
                parent[i] = static_cast<uint16_t>(l);
                if (i < Nodes) parent[i + 1] = static_cast<uint16_t>(l);
                const int j = child[l];
                child[l] = static_cast<uint16_t>(i);
                parent[j] = static_cast<uint16_t>(c);
                if (j < Nodes) parent[j + 1] = static_cast<uint16_t>(c);
                child[c] = static_cast<uint16_t>(j);
                // The subtree now hangs at l, so the climb goes on from the parent of l, not from
                // that of its old place.
                c = l;
            }
            c = parent[c];
        } while (c != 0);
    }
};

struct Bits {
    const uint8_t* in;
    size_t size;
    size_t pos = 0;
    unsigned buf = 0;  // 16 bits, next bit in bit 15
    unsigned count = 0;
    uint64_t taken = 0;

    void Refill() {
        // The new byte goes right below the valid bits: with 3 left it is shifted by 5 into bits
        // 12..5. At least 8 bits are then ready, enough for one Bit or Byte. Past the end pos
        // stays put while taken still grows.
        if (count <= 8) {
            const unsigned byte = pos < size ? in[pos++] : 0;
            buf = (buf | byte << (8 - count)) & 0xFFFF;
            count += 8;
        }
    }
    int Bit() {
        Refill();
        --count;
        const int bit = static_cast<int>(buf >> 15);
        buf = (buf << 1) & 0xFFFF;
        ++taken;
        return bit;
    }
    int Byte() {
        Refill();
        count -= 8;
        const int byte = static_cast<int>(buf >> 8);
        buf = (buf << 8) & 0xFFFF;
        taken += 8;
        return byte;
    }
};

// The position prefix code by the ranges of its first 8 bits: the upper 6
// bits of the position and the prefix's length.
void PrefixOf(int b, int& high, int& length) {
    // A prefix of length L covers 2^(8 - L) values of b, which is the divisor in each case. For b
    // = 0x5A, high is 4 + 10 / 8 = 5 and length is 5.
    if (b < 0x20) {
        high = 0, length = 3;
    } else if (b < 0x50) {
        high = 1 + (b - 0x20) / 16, length = 4;
    } else if (b < 0x90) {
        high = 4 + (b - 0x50) / 8, length = 5;
    } else if (b < 0xC0) {
        high = 12 + (b - 0x90) / 4, length = 6;
    } else if (b < 0xF0) {
        high = 24 + (b - 0xC0) / 2, length = 7;
    } else {
        high = 48 + (b - 0xF0), length = 8;
    }
}

}  // namespace

ReferenceResult ReferenceDecode(const uint8_t* in, size_t size, int64_t expected) {
    Model model;
    Bits bits{in, size};
    uint8_t ring[4096];
    for (int i = 0; i < 4096; ++i)
        ring[i] = i < 4036 ? ' ' : 0;
    int r = 4036;
    ReferenceResult result;
    while (static_cast<int64_t>(result.bytes.size()) < expected) {
        int n = model.child[Root];
        // A 0 bit takes the lower sibling, a 1 bit the one above it.
        while (n < Nodes)
            n = model.child[n + bits.Bit()];
        const int c = n - Nodes;
        model.Update(c);
        if (c < 256) {
            result.bytes.push_back(static_cast<uint8_t>(c));
            ring[r] = static_cast<uint8_t>(c);
            r = (r + 1) % 4096;
            continue;
        }
        int e = bits.Byte(), high = 0, length = 0;
        PrefixOf(e, high, length);
        // The byte already holds 8 - length of the 6 low position bits, so length - 2 are still to
        // come. With e = 0x5A and length 5, three more bits 101 make e 725; 725 % 64 = 21 and the
        // distance is 5 * 64 + 21 + 1 = 342.
        for (int k = 0; k < length - 2; ++k)
            e = 2 * e + bits.Bit();
        const int distance = high * 64 + (e % 64) + 1;
        const int source = (r - distance + 4096) % 4096;
        // Symbols 256..313 give lengths 3..60. Copying byte by byte lets a match read what it has
        // just written: distance 1 repeats the last byte.
        for (int k = 0; k < c - 253; ++k) {
            const uint8_t b = ring[(source + k) % 4096];
            result.bytes.push_back(b);
            ring[r] = b;
            r = (r + 1) % 4096;
        }
    }
    result.inPos = bits.pos;
    result.bitsTaken = bits.taken;
    return result;
}

}  // namespace tome::fuzz
