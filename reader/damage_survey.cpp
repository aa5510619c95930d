// The survey reads the blocks as every read does (ExpandHelpBlock, the
// blocks ahead side by side), but goes on after a fault; the trailer is made
// only from a file that passed the full check.
#include "reader/damage_survey.h"

#include <algorithm>
#include <cstring>

#include "format/checksum_trailer.h"

namespace tome {

// The byte range needs neither the format record nor the index; the other fields are filled only
// as far as those have been read. With blocks of 1000 bytes, a textOffset of 2500 and more text
// after it, block 2 covers 2000 to 3000, is inIndex and holds the text bytes 0 to 500.
BlockDamage DescribeBlock(const HelpFile& file, uint32_t block, Status fault) {
    BlockDamage damage;
    damage.block = block;
    damage.fault = std::move(fault);
    damage.start = uint64_t{block} * file.header.blockSize;
    damage.end = std::min(file.expandedSize, damage.start + ExpectedBlockSize(file.header, block));
    damage.inIndex = file.formatRead && damage.start < file.textOffset;
    // A block that ends at or before textOffset holds no text and keeps the empty range 0 to 0.
    if (file.formatRead && damage.end > file.textOffset) {
        damage.textStart = std::max(damage.start, file.textOffset) - file.textOffset;
        damage.textEnd = damage.end - file.textOffset;
    }
    if (file.indexRead) {
        for (const Chapter& chapter : file.chapters) {
            // An empty chapter has no bytes to lose and is left out; one that spans several blocks
            // is listed for each of them.
            if (chapter.byteSize > 0 && chapter.firstBlock <= block && block <= chapter.lastBlock)
                damage.chapters.push_back(chapter.number);
        }
    }
    return damage;
}

void SurveyHelpBlocks(HelpFile& file, std::vector<BlockDamage>& damaged, const CheckProgress& progress) {
    damaged.clear();
    const uint32_t count = file.header.blockCount;
    for (uint32_t block = 0; block < count; ++block) {
        if (!file.blockCached[block]) PrefetchHelpBlocks(file, block, block + PrefetchBlocks - 1);
        const std::vector<uint8_t>* bytes = nullptr;
        // Only the status matters here; the expanded bytes are not looked at.
        Status result = ExpandHelpBlock(file, block, bytes);
        if (!result.Ok()) damaged.push_back(DescribeBlock(file, block, std::move(result)));
        if (progress) progress(block + 1, count);
    }
}

// trailer is cleared first and filled last, so it is empty after every failure.
Status MakeChecksumTrailer(HelpFile& file, std::vector<uint8_t>& trailer, const CheckProgress& progress) {
    trailer.clear();
    if (!file.damage.empty()) return MakeStatus(StatusCode::Truncated, FileRole::Input, 0, file.damage);
    if (Status result = ReadWholeIndex(file); !result.Ok()) return result;
    ChecksumTrailer sums;
    Status result = CheckOpenHelpFile(file, progress, &sums.textSum);
    if (!result.Ok()) return result;
    // The header and table as the reader checked them on opening.
    std::vector<uint8_t> front(TableOffset + TableEntrySize * file.header.blockCount);
    // Rebuilds the bytes that TakeChecksumTrailer sums on opening: magic, header, then the table
    // as little-endian 32-bit entries. Any difference in layout would make the header sum fail
    // there.
    std::memcpy(front.data(), ContainerMagic.data(), MagicSize);
    StoreHeader(front.data() + MagicSize, file.header);
    for (uint32_t i = 0; i < file.header.blockCount; ++i)
        StoreLe32(front.data() + TableOffset + TableEntrySize * i, file.blockTable[i]);
    sums.headerSum = ChecksumOf(front.data(), front.size());
    sums.blockSums.resize(file.header.blockCount);
    std::vector<uint8_t> stored;
    for (uint32_t i = 0; i < file.header.blockCount; ++i) {
        // The sums cover the blocks as stored, not expanded, which is also how CheckTrailerOwner
        // compares block 0.
        if (result = ReadBlockBytes(file, i, stored); !result.Ok()) return result;
        sums.blockSums[i] = ChecksumOf(stored.data(), stored.size());
    }
    trailer = EncodeTrailer(sums);
    return {};
}

}  // namespace tome
