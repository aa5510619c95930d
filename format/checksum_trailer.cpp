// Encoding and decoding of the checksum trailer, and the sums themselves,
// taken from the xxHash library (XXH3, 64 bits). The library is compiled in
// here from its header, so no program links a library of its own for it.
#include "format/checksum_trailer.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <new>

#include "format/container_format.h"

namespace tome {

namespace {

void StoreLe64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

XXH3_state_t* State(void* state) {
    return static_cast<XXH3_state_t*>(state);
}

}  // namespace

uint64_t LoadLe64(const uint8_t* in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

uint64_t ChecksumOf(const void* data, size_t size) {
    return XXH3_64bits(data, size);
}

uint64_t BlockChecksum(uint16_t length, const uint8_t* bytes) {
    // On the stack: this runs for every block, on every expanding thread.
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    uint8_t word[LengthWordSize];
    StoreLe16(word, length);
    XXH3_64bits_update(&state, word, sizeof word);
    XXH3_64bits_update(&state, bytes, length);
    return XXH3_64bits_digest(&state);
}

uint64_t TextChecksum(const std::vector<uint64_t>& expandedBlockSums) {
    std::vector<uint8_t> bytes(SumSize * expandedBlockSums.size());
    for (size_t i = 0; i < expandedBlockSums.size(); ++i)
        StoreLe64(&bytes[SumSize * i], expandedBlockSums[i]);
    return ChecksumOf(bytes.data(), bytes.size());
}

RunningChecksum::RunningChecksum() : state(XXH3_createState()) {
    if (state == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(State(state));
}

RunningChecksum::~RunningChecksum() {
    XXH3_freeState(State(state));
}

void RunningChecksum::Add(const void* data, size_t size) {
    if (size > 0) XXH3_64bits_update(State(state), data, size);
}

uint64_t RunningChecksum::Value() const {
    return XXH3_64bits_digest(State(state));
}

std::vector<uint8_t> EncodeTrailer(const ChecksumTrailer& trailer) {
    const auto count = static_cast<uint32_t>(trailer.blockSums.size());
    std::vector<uint8_t> out(TrailerSize(count));
    uint8_t* at = out.data();
    StoreLe64(at, trailer.headerSum);
    StoreLe64(at + SumSize, trailer.textSum);
    at += TrailerFrontSize;
    for (uint64_t sum : trailer.blockSums) {
        StoreLe64(at, sum);
        at += SumSize;
    }
    StoreLe16(at, TrailerVersion);
    StoreLe16(at + 2, static_cast<uint16_t>(count));
    StoreLe32(at + 4, static_cast<uint32_t>(out.size()));
    StoreLe64(at + 8, ChecksumOf(out.data(), static_cast<size_t>(at + 8 - out.data())));
    std::memcpy(at + 16, TrailerMagic.data(), TrailerMagic.size());
    return out;
}

// The checks go from what locates the trailer to what trusts it: the magic
// or the size says the bytes are meant as a trailer; the size, the count and
// the own sum say they are whole and of this file; only then the version.
TrailerFault DecodeTrailer(const uint8_t* bytes, size_t size, uint32_t blockCount, ChecksumTrailer& trailer) {
    trailer = {};
    const size_t magicSize = TrailerMagic.size();
    const bool magic =
        size >= magicSize && std::memcmp(bytes + size - magicSize, TrailerMagic.data(), magicSize) == 0;
    const uint64_t expectedSize = TrailerSize(blockCount);
    if (!magic) return size == expectedSize ? TrailerFault::WrongMagic : TrailerFault::Absent;
    if (size < TrailerFixedSize) return TrailerFault::Short;
    const uint8_t* tail = bytes + size - TrailerTailSize;
    const uint16_t version = LoadLe16(tail);
    const uint16_t count = LoadLe16(tail + 2);
    const uint32_t stated = LoadLe32(tail + 4);
    if (stated != size || size != expectedSize) return TrailerFault::WrongSize;
    if (count != blockCount) return TrailerFault::WrongCount;
    if (LoadLe64(tail + 8) != ChecksumOf(bytes, size - SumSize - magicSize)) return TrailerFault::WrongSum;
    if (version != TrailerVersion) return TrailerFault::NewerVersion;
    trailer.headerSum = LoadLe64(bytes);
    trailer.textSum = LoadLe64(bytes + SumSize);
    trailer.blockSums.resize(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i)
        trailer.blockSums[i] = LoadLe64(bytes + TrailerFrontSize + SumSize * i);
    return TrailerFault::None;
}

std::string TrailerFaultText(TrailerFault fault) {
    switch (fault) {
        case TrailerFault::None:
            return "sound";
        case TrailerFault::Absent:
            return "no checksum trailer";
        case TrailerFault::Short:
            return "it is cut short";
        case TrailerFault::WrongSize:
            return "its size does not fit the file";
        case TrailerFault::WrongCount:
            return "it is for another number of blocks";
        case TrailerFault::WrongSum:
            return "its own checksum does not match";
        case TrailerFault::WrongMagic:
            return "its magic is damaged";
        case TrailerFault::NewerVersion:
            return "its version is not known to this reader";
        case TrailerFault::OtherFile:
            return "it does not match this file's header and block table";
    }
    return "unknown";
}

}  // namespace tome
