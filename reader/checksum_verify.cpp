// The trailer on opening: found, decoded, and tied to this file by the sum
// of its header and table. A trailer that fails any of this is reported
// through trailerFault and otherwise ignored.
//
// One case needs more than the trailer: a header sum that does not match.
// Either the header or table changed (a flipped bit in lastBlockSize makes a
// sound-looking but shorter last block, which the structure cannot see), or
// the trailer belongs to another file. Block 0, which opening reads anyway,
// decides: when its sum matches, the trailer is this file's and its header
// or table is damaged (CheckTrailerOwner).
#include "reader/checksum_verify.h"

#include <cstring>

namespace tome {

void TakeChecksumTrailer(HelpFile& file, const uint8_t* front, const std::vector<uint8_t>& table,
                         const std::vector<uint8_t>& tail, uint64_t trailing) {
    file.hasSums = false;
    file.sums = {};
    file.trailerSize = 0;
    file.trailingBytes = trailing;
    const uint32_t count = file.header.blockCount;
    if (trailing == 0) {
        file.trailerFault = TrailerFault::Absent;
        return;
    }
    RunningChecksum headerSum;
    headerSum.Add(front, TableOffset);
    headerSum.Add(table.data(), table.size());
    if (tail.size() < trailing) {
        // Too long for any trailer: one only by its magic.
        const size_t magic = TrailerMagic.size();
        const bool marked = tail.size() >= magic &&
                            std::memcmp(tail.data() + tail.size() - magic, TrailerMagic.data(), magic) == 0;
        file.trailerFault = marked ? TrailerFault::WrongSize : TrailerFault::Absent;
    } else {
        file.trailerFault = DecodeTrailer(tail.data(), tail.size(), count, file.sums);
        // A trailer that lost its end (and so its magic) still starts with
        // this file's header sum.
        if (file.trailerFault == TrailerFault::Absent && tail.size() >= SumSize &&
            LoadLe64(tail.data()) == headerSum.Value())
            file.trailerFault = TrailerFault::Short;
    }
    if (file.trailerFault == TrailerFault::Absent) return;
    // Meant as a trailer, sound or not: no trailing data to warn about.
    file.trailerSize = trailing;
    file.trailingBytes = 0;
    if (file.trailerFault != TrailerFault::None) {
        file.sums = {};
        return;
    }
    if (headerSum.Value() != file.sums.headerSum) {
        // The header and table changed, or the trailer is another file's:
        // the caller tells them apart by block 0. sums stays as found.
        file.trailerFault = TrailerFault::OtherFile;
        return;
    }
    file.hasSums = true;
}

// Chapters are named as stored; one whose name is empty, and the preamble,
// by what they are.
Status CheckTrailerOwner(HelpFile& file) {
    if (file.trailerFault != TrailerFault::OtherFile) return {};
    std::vector<uint8_t> stored;
    const bool ownBlock = ReadBlockBytes(file, 0, stored).Ok() && !file.sums.blockSums.empty() &&
                          ChecksumOf(stored.data(), stored.size()) == file.sums.blockSums[0];
    file.sums = {};
    if (!ownBlock) return {};
    return MakeStatus(StatusCode::BadChecksum, FileRole::Input, 0,
                      "Corrupt header or block table: they do not match their checksum");
}

std::string BlockChapterText(const HelpFile& file, uint32_t block) {
    // Only a whole index tells every chapter a block holds; a message should
    // not depend on how much of it a command happened to read.
    if (!file.indexRead) return "";
    std::string names = BlockOfOffset(file, file.textOffset - 1) >= block ? "the index" : "";
    size_t count = 0;
    for (const Chapter& chapter : file.chapters) {
        if (chapter.byteSize == 0 || chapter.firstBlock > block || chapter.lastBlock < block) continue;
        names += names.empty() ? "" : ", ";
        names += chapter.number == 0    ? std::string("the preamble")
                 : chapter.name.empty() ? "#" + std::to_string(chapter.number)
                                        : chapter.name;
        ++count;
    }
    if (names.empty()) return "";
    return " (" + std::string(count > 1 ? "chapters " : count == 1 ? "chapter " : "") + names + ")";
}

}  // namespace tome
