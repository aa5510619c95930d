// The random-access reader. Opening checks the container from the front
// (magic, header, then the block table against the chain of length words),
// expands the blocks under the index and builds the chapter list; the text
// of a chapter comes from the blocks it overlaps, each expanded at most once.
#include "reader/help_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "format/block_check.h"
#include "io/descriptor_io.h"
#include "reader/block_workers.h"
#include "reader/checksum_verify.h"
#include "reader/help_stream.h"

namespace tome {

namespace {

Status Fail(StatusCode code, std::string message, int systemError = 0) {
    return MakeStatus(code, FileRole::Input, systemError, std::move(message));
}

std::string Num(uint64_t value) {
    return std::to_string(value);
}

// Reads exactly count bytes at offset; a short read means the file ended.
Status ReadAt(const HelpFile& file, void* data, size_t count, uint64_t offset, const char* what) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (file.handle < 0) {
        if (offset > file.memory.size() || count > file.memory.size() - offset)
            return Fail(StatusCode::Truncated, std::string("File is truncated in ") + what);
        std::memcpy(bytes, file.memory.data() + offset, count);
        return {};
    }
    size_t got = 0;
    if (int error = tome::ReadAt(file.handle, bytes, count, static_cast<off_t>(offset), got))
        return Fail(StatusCode::ReadFailed, std::string("Cannot read ") + what + ": " + std::strerror(error),
                    error);
    if (got < count) return Fail(StatusCode::Truncated, std::string("File is truncated in ") + what);
    return {};
}

void ResetHelpFile(HelpFile& file) {
    FinishBlockRound(file);
    file.round.reset();
    if (file.handle >= 0) close(file.handle);
    file.handle = -1;
    file.memory.clear();
    file.fileSize = 0;
    file.trailingBytes = 0;
    file.containerSize = 0;
    file.soundBlocks = 0;
    file.damage.clear();
    file.hasSums = false;
    file.sums = {};
    file.trailerFault = TrailerFault::Absent;
    file.trailerSize = 0;
    file.header = {};
    file.blockTable.clear();
    file.blockLengths.clear();
    file.expandedSize = 0;
    file.format = {};
    file.recordCount = 0;
    file.formatRead = false;
    file.wholeIndex = true;
    file.indexRead = false;
    file.readAhead = false;
    file.records.clear();
    file.textOffset = 0;
    file.chapters.clear();
    file.blockCache.clear();
    file.blockCached.clear();
    file.cacheSlot.clear();
    file.cacheUses.clear();
    file.spareStreams.clear();
    file.spareExpansions.clear();
    file.cacheClock = 0;
    file.blocksExpanded = 0;
}

Status CheckReaderHeader(const CompressedHeader& header) {
    switch (CheckHeader(header, HeaderCheck::Strict)) {
        case HeaderFault::None:
            return {};
        case HeaderFault::NoBlocks:
            return Fail(StatusCode::BadHeader, "Corrupt header: the file has no blocks");
        case HeaderFault::BlockSize:
            return Fail(StatusCode::BadHeader, "Corrupt header: block size " + Num(header.blockSize));
        case HeaderFault::LastBlockSize:
            break;
    }
    return Fail(StatusCode::BadHeader, "Corrupt header: last block size " + Num(header.lastBlockSize) +
                                           " with block size " + Num(header.blockSize));
}

// The bytes after the last block, for the trailer: all of them when a
// trailer could be that long, else only the end that would hold its magic.
Status ReadTrailer(HelpFile& file, const uint8_t* front, const std::vector<uint8_t>& table) {
    const uint64_t trailing = file.fileSize - file.containerSize;
    const uint64_t wanted =
        trailing <= MaxTrailerRead ? trailing : std::min<uint64_t>(trailing, TrailerMagic.size());
    std::vector<uint8_t> tail(wanted);
    if (wanted > 0) {
        Status result =
            ReadAt(file, tail.data(), tail.size(), file.fileSize - wanted, "the bytes after the last block");
        if (!result.Ok()) return result;
    }
    TakeChecksumTrailer(file, front, table, tail, trailing);
    return CheckTrailerOwner(file);
}

// The length words form a chain from the end of the table to the end of the
// file: block 0's word stands right after the table, and each further word
// right after the bytes of the block before. The table must name exactly
// these positions, since chapters are found through it alone.
//
// Opening checks what the table says without reading the blocks: entry 0
// right after the table, every entry at least a length word after the one
// before and no further than the longest block allows, and the last block,
// whose length word is read, ending no later than the end of the file. The
// length word of every other block is checked against the table when the
// block is read (ExpandHelpBlock), so a chapter costs no reads outside its
// blocks, and a full check that reads every block checks the whole chain.
//
// A file cut short keeps its leading blocks: the first block that is not
// wholly in the file and every block after it are missing (soundBlocks),
// and the file opens as long as block 0 is whole; damage names the cut.
Status ReadBlockTable(HelpFile& file, const uint8_t* front) {
    const uint32_t count = file.header.blockCount;
    const uint64_t tableEnd = TableOffset + uint64_t{TableEntrySize} * count;
    if (file.fileSize < tableEnd) return Fail(StatusCode::Truncated, "File is truncated in the block table");
    std::vector<uint8_t> raw(TableEntrySize * count);
    Status result = ReadAt(file, raw.data(), raw.size(), TableOffset, "the block table");
    if (!result.Ok()) return result;

    file.blockTable.resize(count);
    file.blockLengths.resize(count);
    file.soundBlocks = count;
    for (uint32_t i = 0; i < count; ++i) {
        file.blockTable[i] = LoadLe32(&raw[TableEntrySize * i]);
        const uint64_t entry = file.blockTable[i];
        if (i == 0 && entry != tableEnd) {
            return Fail(StatusCode::BadTable, "Corrupt block table: entry 0 is " + Num(entry) +
                                                  ", block 0 starts at " + Num(tableEnd));
        }
        if (i > 0) {
            const uint64_t previous = file.blockTable[i - 1];
            if (entry < previous + LengthWordSize || entry - previous - LengthWordSize > UINT16_MAX) {
                return Fail(StatusCode::BadTable, "Corrupt block table: entry " + Num(i) + " is " +
                                                      Num(entry) + ", block " + Num(i - 1) + " starts at " +
                                                      Num(previous));
            }
            file.blockLengths[i - 1] = static_cast<uint16_t>(entry - previous - LengthWordSize);
            // Block i - 1 ends where block i's length word starts.
            if (entry > file.fileSize && file.soundBlocks == count) file.soundBlocks = i - 1;
        }
        if (entry + LengthWordSize > file.fileSize && file.soundBlocks == count) file.soundBlocks = i;
    }
    const uint32_t last = count - 1;
    if (file.soundBlocks == count) {
        uint8_t word[LengthWordSize];
        std::string where = "block " + Num(last);
        result = ReadAt(file, word, LengthWordSize, file.blockTable[last], where.c_str());
        if (!result.Ok()) return result;
        file.blockLengths[last] = LoadLe16(word);
        const uint64_t end = uint64_t{file.blockTable[last]} + LengthWordSize + file.blockLengths[last];
        if (end > file.fileSize) file.soundBlocks = last;
    }
    if (file.soundBlocks < count) {
        const std::string cut = "File is truncated in block " + Num(file.soundBlocks);
        if (file.soundBlocks == 0) return Fail(StatusCode::Truncated, cut);
        file.damage = cut;
        file.containerSize = file.fileSize;
        return {};
    }
    file.containerSize = uint64_t{file.blockTable[last]} + LengthWordSize + file.blockLengths[last];
    // Bytes after the last block are no part of the container: nothing
    // points at them. A checksum trailer is taken from them; anything else
    // is counted for the caller to warn about and otherwise ignored, as the
    // unpacker ignores it.
    return ReadTrailer(file, front, raw);
}

// One chapter record (number counts from 1, after the format record) against
// the rules every record must meet: a name that fits, and a text offset
// inside the text and after the one of the record before (previous; -1 for
// the first). Chapters hold at least their heading line and its carriage
// return, so the offsets rise strictly.
Status CheckRecord(const IndexRecord& record, uint64_t number, int64_t previous, uint64_t textSize) {
    const std::string which = "Corrupt index: record " + Num(number);
    if (record.nameLength > RecordNameMax) {
        return Fail(StatusCode::BadIndex, which + " has a name of " + Num(record.nameLength) + " characters");
    }
    if (record.textOffset <= previous || static_cast<uint64_t>(record.textOffset) >= textSize) {
        return Fail(
            StatusCode::BadIndex,
            which + " gives the text offset " + std::to_string(record.textOffset) +
                (record.textOffset <= previous ? ", not after the one before" : ", outside the text"));
    }
    return {};
}

// The format record gives the size of the index. Since chapter records name
// strictly rising offsets inside the text, a claimed index has no more
// records than the text has bytes, which is checked before any record is
// read.
Status ReadFormatRecord(HelpFile& file) {
    if (file.formatRead) return {};
    if (file.expandedSize < RecordSize) {
        return Fail(StatusCode::BadIndex, "Corrupt index: no room for the format record");
    }
    // On demand only the front of block 0 is expanded for it; the whole
    // index expands the whole block anyway.
    std::string bytes;
    Status result = file.wholeIndex ? ReadHelpBytes(file, 0, RecordSize, bytes)
                                    : ReadHelpPrefixBytes(file, 0, RecordSize, bytes);
    if (!result.Ok()) return result;
    file.format = ParseRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
    const uint32_t indexSize = static_cast<uint32_t>(file.format.textOffset);
    const uint64_t recordCount = indexSize / RecordSize - (indexSize >= RecordSize ? 1 : 0);
    if (indexSize < RecordSize || indexSize % RecordSize != 0 || indexSize > file.expandedSize ||
        recordCount > file.expandedSize - indexSize) {
        return Fail(StatusCode::BadIndex, "Corrupt index: the format record gives the text offset " +
                                              Num(indexSize) + " in a file of " + Num(file.expandedSize) +
                                              " bytes");
    }
    file.textOffset = indexSize;
    file.recordCount = recordCount;
    file.formatRead = true;
    return {};
}

// The chapter records, read block by block (the blocks of the index first
// expanded side by side) and checked as they come, so a lying format record
// costs no more than its first bad record.
Status ReadRecords(HelpFile& file) {
    const uint64_t textSize = file.expandedSize - file.textOffset;
    int64_t previous = -1;
    uint8_t carry[RecordSize];
    size_t carried = 0;
    Status fault;
    auto takeRecord = [&](const uint8_t* raw) {
        IndexRecord record = ParseRecord(raw);
        fault = CheckRecord(record, file.records.size() + 1, previous, textSize);
        if (!fault.Ok()) return false;
        previous = record.textOffset;
        file.records.push_back(record);
        return true;
    };
    Status result =
        StreamHelpBytes(file, RecordSize, file.textOffset - RecordSize, [&](std::string_view piece) {
            const auto* at = reinterpret_cast<const uint8_t*>(piece.data());
            size_t left = piece.size();
            if (carried > 0) {
                const size_t take = std::min(left, RecordSize - carried);
                std::memcpy(carry + carried, at, take);
                carried += take;
                at += take;
                left -= take;
                if (carried < RecordSize) return true;
                carried = 0;
                if (!takeRecord(carry)) return false;
            }
            for (; left >= RecordSize; at += RecordSize, left -= RecordSize) {
                if (!takeRecord(at)) return false;
            }
            std::memcpy(carry, at, left);
            carried = left;
            return true;
        });
    if (!result.Ok()) return result;
    return fault;
}

Chapter MakeChapter(const HelpFile& file, uint32_t number, std::string name, uint64_t start, uint64_t end,
                    uint32_t lineCount, bool linesStored) {
    Chapter chapter;
    chapter.number = number;
    chapter.name = std::move(name);
    chapter.lineCount = lineCount;
    chapter.linesStored = linesStored;
    chapter.textStart = start;
    chapter.byteSize = end - start;
    chapter.firstBlock = BlockOfOffset(file, file.textOffset + start);
    chapter.lastBlock = BlockOfOffset(file, file.textOffset + end - 1);
    return chapter;
}

// The preamble, chapter 0, when the text has lines before its first heading
// (firstHeading: that heading's offset, or the text's size without one).
bool Preamble(const HelpFile& file, uint64_t firstHeading, Chapter& chapter) {
    if (firstHeading == 0) return false;
    // Without a heading the format record counts every line of the text.
    const bool noHeading = file.recordCount == 0;
    chapter = MakeChapter(file, 0, "", 0, firstHeading, noHeading ? file.format.lineCount : 0, noHeading);
    return true;
}

void BuildChapters(HelpFile& file) {
    const uint64_t textSize = file.expandedSize - file.textOffset;
    const uint64_t firstHeading = file.records.empty() ? textSize : file.records[0].textOffset;
    Chapter preamble;
    if (Preamble(file, firstHeading, preamble)) file.chapters.push_back(std::move(preamble));
    for (size_t k = 0; k < file.records.size(); ++k) {
        uint64_t end = k + 1 < file.records.size() ? file.records[k + 1].textOffset : textSize;
        file.chapters.push_back(MakeChapter(file, static_cast<uint32_t>(k + 1), RecordName(file.records[k]),
                                            file.records[k].textOffset, end, file.records[k].lineCount,
                                            true));
    }
}

}  // namespace

// Opening once the source is in place and its size known.
static Status ReadContainer(HelpFile& file);

Status OpenHelpFile(HelpFile& file, const std::string& path, bool wholeIndex) {
    ResetHelpFile(file);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(StatusCode::OpenFailed, {}, errno);
    return OpenHelpFileDescriptor(file, fd, wholeIndex);
}

Status OpenHelpFileDescriptor(HelpFile& file, int fd, bool wholeIndex) {
    ResetHelpFile(file);
    file.wholeIndex = wholeIndex;
    file.handle = fd;
    struct stat info;
    if (fstat(file.handle, &info) != 0) {
        return Fail(StatusCode::OpenFailed, {}, errno);
    }
    if (S_ISDIR(info.st_mode)) return Fail(StatusCode::OpenFailed, {}, EISDIR);
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        file.fileSize = static_cast<uint64_t>(info.st_size);
        return ReadContainer(file);
    }
    // A stream: read as far as its front says the container goes (so a
    // stream that is no help file stops at its magic), then read from
    // memory. What follows the last block is counted, as for a file.
    std::vector<uint8_t> bytes;
    uint64_t trailing = 0;
    Status streamed = ReadHelpStream(
        fd,
        [&](const uint8_t* data, size_t count) {
            bytes.insert(bytes.end(), data, data + count);
            return true;
        },
        trailing);
    if (!streamed.Ok()) return streamed;
    Status opened = OpenHelpFileBytes(file, std::move(bytes), wholeIndex);
    if (opened.Ok()) {
        file.fileSize += trailing;
        file.trailingBytes += trailing;
    }
    return opened;
}

Status OpenHelpFileBytes(HelpFile& file, std::vector<uint8_t> bytes, bool wholeIndex) {
    ResetHelpFile(file);
    file.wholeIndex = wholeIndex;
    file.memory = std::move(bytes);
    file.fileSize = file.memory.size();
    return ReadContainer(file);
}

static Status ReadContainer(HelpFile& file) {
    if (file.fileSize < TableOffset)
        return Fail(StatusCode::NotHelpFile, "Not a compressed help file (too short)");
    uint8_t front[TableOffset];
    Status result = ReadAt(file, front, TableOffset, 0, "the header");
    if (!result.Ok()) return result;
    if (std::memcmp(front, ContainerMagic.data(), MagicSize) != 0) {
        return Fail(StatusCode::NotHelpFile, "Not a compressed help file (wrong magic)");
    }
    file.header = LoadHeader(front + MagicSize);
    result = CheckReaderHeader(file.header);
    if (!result.Ok()) return result;
    result = ReadBlockTable(file, front);
    if (!result.Ok()) return result;

    file.expandedSize = ExpandedSize(file.header);
    file.blockCached.assign(file.header.blockCount, false);
    file.cacheSlot.assign(file.header.blockCount, 0);
    result = ReadFormatRecord(file);
    if (!result.Ok()) return result;
    return file.wholeIndex ? ReadWholeIndex(file) : Status{};
}

Status ReadWholeIndex(HelpFile& file) {
    if (file.indexRead) return {};
    file.wholeIndex = true;
    if (Status result = ReadFormatRecord(file); !result.Ok()) return result;
    file.records.clear();
    Status result = ReadRecords(file);
    if (!result.Ok()) return result;
    BuildChapters(file);
    file.indexRead = true;
    return {};
}

// Chapter number from its own record and the next one (whose offset ends
// it), each checked as the whole index would check it; the preamble from
// the first record.
Status FindHelpChapter(HelpFile& file, uint32_t number, Chapter& chapter, bool& found) {
    found = false;
    if (file.indexRead) {
        // Chapters are numbered in order from the first one's number (0 with
        // a preamble, else 1), without gaps.
        const std::vector<Chapter>& chapters = file.chapters;
        if (chapters.empty() || number < chapters.front().number) return {};
        const size_t at = number - chapters.front().number;
        if (at >= chapters.size()) return {};
        chapter = chapters[at];
        found = true;
        return {};
    }
    const uint64_t first = std::max<uint64_t>(number, 1);  // the first record read
    const uint64_t textSize = file.expandedSize - file.textOffset;
    if (first > file.recordCount) {
        if (number == 0) found = Preamble(file, textSize, chapter);
        return {};
    }
    const uint64_t count = first < file.recordCount ? 2 : 1;
    std::string bytes;
    Status result = ReadHelpPrefixBytes(file, RecordSize * first, RecordSize * count, bytes);
    if (!result.Ok()) return result;
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    const IndexRecord record = ParseRecord(raw);
    // Records before this one are not read: the offset of the one before is
    // only known to be below this one's.
    result = CheckRecord(record, first, -1, textSize);
    if (!result.Ok()) return result;
    uint64_t end = textSize;
    if (count == 2) {
        const IndexRecord next = ParseRecord(raw + RecordSize);
        result = CheckRecord(next, first + 1, record.textOffset, textSize);
        if (!result.Ok()) return result;
        end = static_cast<uint64_t>(next.textOffset);
    }
    if (number == 0) {
        found = Preamble(file, static_cast<uint64_t>(record.textOffset), chapter);
        return {};
    }
    chapter = MakeChapter(file, number, RecordName(record), static_cast<uint64_t>(record.textOffset), end,
                          record.lineCount, true);
    found = true;
    return {};
}

namespace {

// The cache entry of a block it holds, or nullptr.
CachedBlock* FindCached(HelpFile& file, uint32_t block) {
    return file.blockCached[block] ? &file.blockCache[file.cacheSlot[block]] : nullptr;
}

// Oldest first: the least last use, and of equal ones the first entry.
bool UsedLater(const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
    return a > b;
}

void NoteUse(HelpFile& file, uint32_t slot) {
    auto& uses = file.cacheUses;
    // Stale records pile up with every use: past a few per entry the heap
    // is made anew from the entries themselves.
    if (uses.size() >= 4 * BlockCacheSize) {
        uses.clear();
        for (uint32_t k = 0; k < file.blockCache.size(); ++k)
            uses.emplace_back(file.blockCache[k].lastUse, k);
        std::make_heap(uses.begin(), uses.end(), UsedLater);
        return;
    }
    uses.emplace_back(file.blockCache[slot].lastUse, slot);
    std::push_heap(uses.begin(), uses.end(), UsedLater);
}

// The block now held in entry slot, used at the cache clock's time.
void HoldBlock(HelpFile& file, uint32_t slot, uint32_t block) {
    CachedBlock& entry = file.blockCache[slot];
    entry.block = block;
    entry.lastUse = file.cacheClock;
    file.blockCached[block] = true;
    file.cacheSlot[block] = slot;
    NoteUse(file, slot);
}

// The entry a new block goes into: a fresh one while the cache has room,
// else the one used longest ago, which leaves the cache. Its buffer keeps
// its room, so a full cache expands into memory it already has.
uint32_t FreeEntry(HelpFile& file) {
    if (file.blockCache.size() < BlockCacheSize) {
        file.blockCache.emplace_back();
        const auto slot = static_cast<uint32_t>(file.blockCache.size() - 1);
        NoteUse(file, slot);
        return slot;
    }
    auto& uses = file.cacheUses;
    while (file.blockCache[uses.front().second].lastUse != uses.front().first) {
        std::pop_heap(uses.begin(), uses.end(), UsedLater);
        uses.pop_back();
    }
    const uint32_t slot = uses.front().second;
    CachedBlock& oldest = file.blockCache[slot];
    if (oldest.block < file.blockCached.size()) file.blockCached[oldest.block] = false;
    return slot;
}

}  // namespace

// Reads block's length word and bytes into into, in one read; the word must
// say what the table says (the last block's was read on opening).
Status ReadBlockBytes(const HelpFile& file, uint32_t block, std::vector<uint8_t>& into) {
    // Reads of any missing block name where the file was cut.
    if (block >= file.soundBlocks)
        return Fail(StatusCode::Truncated, "File is truncated in block " + Num(file.soundBlocks));
    const uint16_t length = file.blockLengths[block];
    const std::string where = "block " + Num(block);
    into.resize(LengthWordSize + length);
    Status result = ReadAt(file, into.data(), into.size(), file.blockTable[block], where.c_str());
    if (!result.Ok()) return result;
    const uint16_t word = LoadLe16(into.data());
    if (word != length && block + 1u == file.header.blockCount) {
        return Fail(StatusCode::ReadFailed, "The file changed while it was read");
    }
    if (word != length) {
        return Fail(StatusCode::BadTable, "Corrupt block table: entry " + Num(block + 1) + " is " +
                                              Num(file.blockTable[block + 1]) + ", block " + Num(block + 1) +
                                              " starts at " +
                                              Num(uint64_t{file.blockTable[block]} + LengthWordSize + word));
    }
    // With sums, a block is expanded only once its bytes are known to be
    // the ones that were packed.
    if (file.hasSums && ChecksumOf(into.data(), into.size()) != file.sums.blockSums[block]) {
        return Fail(StatusCode::BadChecksum, "Corrupt block " + Num(block) + BlockChapterText(file, block) +
                                                 ": its checksum does not match");
    }
    return {};
}

Status ReadHelpPrefixBytes(HelpFile& file, uint64_t offset, uint64_t count, std::string& out) {
    out.clear();
    if (offset > file.expandedSize || count > file.expandedSize - offset) {
        return Fail(StatusCode::BadRange, "Read past the end of the indexed help file");
    }
    const uint64_t blockSize = file.header.blockSize;
    std::vector<uint8_t> expanded;
    while (count > 0) {
        const uint32_t block = BlockOfOffset(file, offset);
        const uint64_t inBlock = offset % blockSize;
        const uint64_t take = std::min<uint64_t>(count, blockSize - inBlock);
        if (CachedBlock* cached = FindCached(file, block)) {
            out.append(reinterpret_cast<const char*>(cached->bytes.data()) + inBlock, take);
        } else {
            // The stream up to the last byte wanted: the adaptive code makes
            // a block's front depend on nothing after it. What the rest of
            // the block holds is not looked at, so only the one fault a
            // front can show is found: needing bits the block does not have.
            Status result = ReadBlockBytes(file, block, file.compressed);
            if (!result.Ok()) return result;
            const auto wanted = static_cast<uint16_t>(inBlock + take);
            expanded.resize(wanted + DecodeSlack);
            const uint16_t length = file.blockLengths[block];
            const BlockExpansion front = ExpandBlockFront(file.codec, file.compressed.data() + LengthWordSize,
                                                          length, expanded.data(), expanded.size(), wanted);
            ++file.blocksExpanded;
            if (front.fault != BlockFault::None) {
                return Fail(StatusCode::BadBlock,
                            "Corrupt block " + Num(block) + BlockChapterText(file, block) +
                                ": needs more bits than its " + Num(length) + " bytes hold");
            }
            out.append(reinterpret_cast<const char*>(expanded.data()) + inBlock, take);
        }
        offset += take;
        count -= take;
    }
    return {};
}

Status ExpandHelpBlock(HelpFile& file, uint32_t block, const std::vector<uint8_t>*& bytes) {
    if (block >= file.blockCached.size()) {
        return Fail(StatusCode::BadRange, "Block " + Num(block) + " does not exist");
    }
    ++file.cacheClock;
    if (CachedBlock* cached = FindCached(file, block)) {
        cached->lastUse = file.cacheClock;
        NoteUse(file, file.cacheSlot[block]);
        bytes = &cached->bytes;
        return {};
    }
    const uint16_t length = file.blockLengths[block];
    const uint16_t expected = ExpectedBlockSize(file.header, block);
    Status result = ReadBlockBytes(file, block, file.compressed);
    if (!result.Ok()) return result;

    const uint32_t slot = FreeEntry(file);
    CachedBlock& entry = file.blockCache[slot];
    entry.block = UINT32_MAX;  // holds nothing until the block is good
    std::vector<uint8_t>& out = entry.bytes;
    out.resize(expected + DecodeSlack);
    const BlockExpansion expansion = ExpandCheckedBlock(file.codec, file.compressed.data() + LengthWordSize,
                                                        length, out.data(), out.size(), expected);
    ++file.blocksExpanded;
    if (expansion.fault != BlockFault::None) {
        std::string why = expansion.fault == BlockFault::WrongSize
                              ? "expands to " + Num(expansion.produced) + " bytes instead of " + Num(expected)
                              : "needs more bits than its " + Num(length) + " bytes hold";
        return Fail(StatusCode::BadBlock,
                    "Corrupt block " + Num(block) + BlockChapterText(file, block) + ": " + why);
    }
    out.resize(expected);
    HoldBlock(file, slot, block);
    bytes = &out;
    return {};
}

namespace {

// What each block to expand ahead needs: its bytes and a place for its
// expansion, both had on whichever thread expands it, so that the caller's
// thread, which takes in the blocks before, reads and allocates nothing for
// them.
struct WantedBlock {
    uint32_t block;
    std::vector<uint8_t> bytes;     // length word, then the stream
    std::vector<uint8_t> expanded;  // its size + DecodeSlack
    bool readable = false;          // bytes are the block's, as ReadBlockBytes checks them
    bool sound = false;
};

// The blocks first..last that the cache lacks, at most PrefetchBlocks of
// them from first on.
std::vector<WantedBlock> GatherWanted(HelpFile& file, uint32_t first, uint32_t last) {
    std::vector<WantedBlock> wanted;
    if (file.blockCached.empty() || first >= file.blockCached.size()) return wanted;
    last = std::min({last, static_cast<uint32_t>(file.blockCached.size() - 1), first + PrefetchBlocks - 1});
    wanted.reserve(last - first + 1);
    for (uint32_t block = first; block <= last; ++block) {
        if (file.blockCached[block]) continue;
        WantedBlock& w = wanted.emplace_back(WantedBlock{block, {}, {}});
        if (!file.spareStreams.empty()) {
            w.bytes = std::move(file.spareStreams.back());
            file.spareStreams.pop_back();
        }
        if (!file.spareExpansions.empty()) {
            w.expanded = std::move(file.spareExpansions.back());
            file.spareExpansions.pop_back();
        }
    }
    return wanted;
}

// ReadBlockBytes without its messages, for a helper thread: whether the
// block's bytes are in into and are the ones the table and the sums say. A
// fault is left for the block's own read, which words it.
bool ReadSoundBlockBytes(const HelpFile& file, uint32_t block, std::vector<uint8_t>& into) {
    if (block >= file.soundBlocks) return false;
    const uint16_t length = file.blockLengths[block];
    into.resize(LengthWordSize + length);
    const uint64_t offset = file.blockTable[block];
    if (file.handle < 0) {
        if (offset > file.memory.size() || into.size() > file.memory.size() - offset) return false;
        std::memcpy(into.data(), file.memory.data() + offset, into.size());
    } else {
        size_t got = 0;
        if (tome::ReadAt(file.handle, into.data(), into.size(), static_cast<off_t>(offset), got) != 0 ||
            got < into.size())
            return false;
    }
    if (LoadLe16(into.data()) != length) return false;
    return !file.hasSums || ChecksumOf(into.data(), into.size()) == file.sums.blockSums[block];
}

// Reads and expands one wanted block on whichever thread runs it. Each
// thread has a codec record of its own, made on its first block and kept
// for the next.
void ExpandWanted(const HelpFile& file, WantedBlock& w) {
    thread_local std::unique_ptr<CodecState> codec;
    // No exception leaves a helper thread: a block without a codec record
    // or buffers is left for its read, as one that did not expand.
    if (!codec) codec.reset(new (std::nothrow) CodecState());
    if (!codec) return;
    const uint16_t expected = ExpectedBlockSize(file.header, w.block);
    try {
        w.readable = ReadSoundBlockBytes(file, w.block, w.bytes);
        if (!w.readable) return;
        w.expanded.resize(expected + DecodeSlack);
    } catch (const std::bad_alloc&) {
        return;
    }
    const BlockExpansion expansion =
        ExpandCheckedBlock(*codec, w.bytes.data() + LengthWordSize, file.blockLengths[w.block],
                           w.expanded.data(), w.expanded.size(), expected);
    w.sound = expansion.fault == BlockFault::None;
}

// The sound blocks go into the cache, up to the first unsound one.
void KeepWanted(HelpFile& file, std::vector<WantedBlock>& wanted) {
    // Every block up to the first that could not be read was expanded, as
    // when the caller read them all before the round and stopped there.
    for (const WantedBlock& w : wanted) {
        if (!w.readable) break;
        ++file.blocksExpanded;
    }
    for (WantedBlock& w : wanted) {
        if (!w.sound) break;
        if (file.blockCached[w.block]) continue;  // expanded meanwhile by the caller
        w.expanded.resize(ExpectedBlockSize(file.header, w.block));
        ++file.cacheClock;
        const uint32_t slot = FreeEntry(file);
        std::swap(file.blockCache[slot].bytes, w.expanded);
        HoldBlock(file, slot, w.block);
    }
    // The buffers go to the next rounds: as many as a round takes. Without
    // room for them they are only freed.
    try {
        for (WantedBlock& w : wanted) {
            if (w.bytes.capacity() > 0 && file.spareStreams.size() < PrefetchBlocks) {
                w.bytes.clear();
                file.spareStreams.push_back(std::move(w.bytes));
            }
            if (w.expanded.capacity() > 0 && file.spareExpansions.size() < PrefetchBlocks) {
                w.expanded.clear();
                file.spareExpansions.push_back(std::move(w.expanded));
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

// Waking a thread costs tens of microseconds, starting one about as much
// as expanding a block: a few blocks go faster one after another unless
// the threads for them run already.
bool WorthThreads(size_t blocks) {
    return blocks >= 2 && (blocks >= MinPrefetchBlocks || KeptBlockWorkers() + 1 >= blocks);
}

}  // namespace

// A round of blocks expanding on the kept threads: the blocks first..last
// that the cache lacked when it started.
struct BlockRound {
    uint32_t first = 0;
    uint32_t last = 0;
    std::vector<WantedBlock> wanted;
    std::shared_ptr<BlockWorkersJob> job;
};

HelpFile::HelpFile() = default;

HelpFile::~HelpFile() {
    FinishBlockRound(*this);  // its threads read this record's tables
    if (handle >= 0) close(handle);
}

// A prefetch is only a head start: when the heap cannot supply its
// buffers, it stops, and each block is expanded when it is read, with the
// memory the prefetch would have held.
void PrefetchHelpBlocks(HelpFile& file, uint32_t first, uint32_t last) {
    FinishBlockRound(file);  // its threads are the ones this needs
    try {
        std::vector<WantedBlock> wanted = GatherWanted(file, first, last);
        if (!WorthThreads(wanted.size())) return;
        RunOnBlockWorkers(wanted.size(), [&](size_t k, unsigned) { ExpandWanted(file, wanted[k]); });
        KeepWanted(file, wanted);
    } catch (const std::bad_alloc&) {
    }
}

bool BlockRoundUnderWay(const HelpFile& file, uint32_t& first, uint32_t& last) {
    if (!file.round) return false;
    first = file.round->first;
    last = file.round->last;
    return true;
}

void FinishBlockRound(HelpFile& file) {
    if (!file.round) return;
    std::unique_ptr<BlockRound> round = std::move(file.round);
    FinishBlockWorkersJob(round->job);
    KeepWanted(file, round->wanted);
}

namespace {

// The round first..last (within the file and PrefetchBlocks) with the bytes
// of its blocks read already, started on the kept threads; nothing when
// there is too little to expand or the threads are another caller's.
void StartRoundOrThrow(HelpFile& file, uint32_t first, uint32_t last, std::vector<WantedBlock> wanted);

// A round is only a head start: without memory for it, each block is
// expanded when it is read.
void StartBlockRound(HelpFile& file, uint32_t first, uint32_t last, std::vector<WantedBlock> wanted) {
    if (file.round || !WorthThreads(wanted.size())) return;
    try {
        StartRoundOrThrow(file, first, last, std::move(wanted));
    } catch (const std::bad_alloc&) {
    }
}

void StartRoundOrThrow(HelpFile& file, uint32_t first, uint32_t last, std::vector<WantedBlock> wanted) {
    auto round = std::make_unique<BlockRound>();
    round->first = first;
    round->last = last;
    round->wanted = std::move(wanted);
    const HelpFile* reading = &file;
    std::vector<WantedBlock>* blocks = &round->wanted;
    round->job = StartOnBlockWorkers(
        blocks->size(), [reading, blocks](size_t k, unsigned) { ExpandWanted(*reading, (*blocks)[k]); });
    if (round->job) file.round = std::move(round);
}

// The round first..last started on the threads of the round running, so
// that its helpers go on with it as they run out of blocks there (no
// wake-up, no wait for the running round's slowest block). False, having
// started nothing and left wanted as it was, when there is too little to
// expand or no memory for the round.
bool ChainBlockRound(HelpFile& file, const BlockRound& running, uint32_t first, uint32_t last,
                     std::vector<WantedBlock>& wanted) {
    if (!WorthThreads(wanted.size())) return false;
    std::unique_ptr<BlockRound> round;
    try {
        round = std::make_unique<BlockRound>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    round->first = first;
    round->last = last;
    round->wanted = std::move(wanted);  // in place before a helper can reach it
    const HelpFile* reading = &file;
    std::vector<WantedBlock>* blocks = &round->wanted;
    try {
        round->job = ChainBlockWorkersJob(running.job, blocks->size(), [reading, blocks](size_t k, unsigned) {
            ExpandWanted(*reading, (*blocks)[k]);
        });
    } catch (const std::bad_alloc&) {
        wanted = std::move(round->wanted);
        return false;
    }
    file.round = std::move(round);
    return true;
}

// The last block of the round that starts at first.
uint32_t RoundEnd(const HelpFile& file, uint32_t first, uint32_t last) {
    return std::min({last, static_cast<uint32_t>(file.blockCached.size() - 1), first + PrefetchBlocks - 1});
}

}  // namespace

// Rounds follow one another: the round that holds block is had at once
// (waited for when it runs in the background, expanded side by side when
// not), and the round after it is started before the caller takes in this
// one. The cache holds the round being taken in and the one just kept, so
// a round is kept only once the caller has reached it. The next round's
// bytes are read while the round in the background expands, and the next
// round goes to the threads as soon as they are free, before the round
// they finished goes into the cache: the threads wait for nothing but the
// caller reaching a round.
void PrepareBlockInOrder(HelpFile& file, uint32_t block, uint32_t last) {
    if (block >= file.blockCached.size() || file.blockCached[block]) return;
    if (file.round && block >= file.round->first && block <= file.round->last) {
        const uint32_t next = file.round->last + 1;
        const bool more = next <= last && next < file.blockCached.size();
        const uint32_t nextEnd = more ? RoundEnd(file, next, last) : 0;
        std::vector<WantedBlock> ahead =
            more ? GatherWanted(file, next, nextEnd) : std::vector<WantedBlock>{};
        std::unique_ptr<BlockRound> done = std::move(file.round);
        if (more && ChainBlockRound(file, *done, next, nextEnd, ahead)) {
            FinishChainedBlockWorkersJob(done->job);
        } else {
            FinishBlockWorkersJob(done->job);
            if (more) StartBlockRound(file, next, nextEnd, std::move(ahead));
        }
        KeepWanted(file, done->wanted);
        if (file.blockCached[block]) return;
    }
    PrefetchHelpBlocks(file, block, last);
    const uint32_t next = block + PrefetchBlocks;
    if (file.blockCached[block] && next <= last && next < file.blockCached.size()) {
        const uint32_t nextEnd = RoundEnd(file, next, last);
        StartBlockRound(file, next, nextEnd, GatherWanted(file, next, nextEnd));
    }
}

Status StreamHelpBytes(HelpFile& file, uint64_t offset, uint64_t count,
                       const std::function<bool(std::string_view)>& onPiece) {
    if (offset > file.expandedSize || count > file.expandedSize - offset) {
        return Fail(StatusCode::BadRange, "Read past the end of the indexed help file");
    }
    const uint64_t blockSize = file.header.blockSize;
    const uint32_t lastBlock = count > 0 ? BlockOfOffset(file, offset + count - 1) : 0;
    // A read of a range gives the kept threads back when it ends, also when
    // its caller stops early: another reader may want them meanwhile. A read
    // that goes on in order keeps its round for the next call.
    struct GiveThreadsBack {
        HelpFile& file;
        ~GiveThreadsBack() {
            if (!file.readAhead) FinishBlockRound(file);
        }
    } giveBack{file};
    while (count > 0) {
        // The blocks ahead in the range, side by side, whenever the next one
        // must be expanded: a chapter or an index of many blocks then takes
        // about the time of one block per thread.
        const uint32_t block = BlockOfOffset(file, offset);
        const uint32_t ahead = file.readAhead ? UINT32_MAX : lastBlock;
        if (block < ahead && !file.blockCached[block]) PrepareBlockInOrder(file, block, ahead);
        const std::vector<uint8_t>* bytes = nullptr;
        Status result = ExpandHelpBlock(file, block, bytes);
        if (!result.Ok()) return result;
        const uint64_t inBlock = offset % blockSize;
        const uint64_t take = std::min<uint64_t>(count, bytes->size() - inBlock);
        if (!onPiece(std::string_view(reinterpret_cast<const char*>(bytes->data()) + inBlock, take))) break;
        offset += take;
        count -= take;
    }
    return {};
}

Status ReadHelpBytes(HelpFile& file, uint64_t offset, uint64_t count, std::string& out) {
    out.clear();
    if (offset <= file.expandedSize && count <= file.expandedSize - offset) out.reserve(count);
    return StreamHelpBytes(file, offset, count, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
}

Status ReadChapterText(HelpFile& file, const Chapter& chapter, std::string& text) {
    return ReadHelpBytes(file, file.textOffset + chapter.textStart, chapter.byteSize, text);
}

}  // namespace tome
