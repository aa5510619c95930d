// Random-access reader of a compressed help file (".HLZ"): checks the
// container, reads the chapter index from the blocks that hold it, and gives
// any chapter's text by expanding only the blocks that overlap it. Every
// failure is a result with a message; nothing here ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tome/chapter.h>
#include <tome/status.h>
#include "codec/codec.h"
#include "format/checksum_trailer.h"
#include "format/container_format.h"
#include "format/help_format.h"

namespace tome {

// Expanded blocks kept by a HelpFile: the most recently used ones, so that
// the memory of a reader stays the same whatever the size of its file. A
// chapter of up to this many blocks reads a second time without expanding
// anything again, and a walk through the file in order expands each block
// once. Its two halves hold two rounds of an in-order read
// (PrepareBlockInOrder): the one being taken in and the one that expanded
// meanwhile. Rounds of 128 blocks make the kept threads' wake-ups rare next
// to their work (on a 135 MB file, tome test took 1.27 of TOMEUN's time
// with rounds of 32 blocks, 0.95 with 128); at most about 4 MB of blocks of
// the largest size.
constexpr uint32_t BlockCacheSize = 256;

// One expanded block in the cache.
struct CachedBlock {
    uint32_t block = 0;          // its number in the file
    uint64_t lastUse = 0;        // the cache clock when it was last asked for
    std::vector<uint8_t> bytes;  // its expanded bytes, exactly its size
};

// Blocks that expand on the kept threads while the caller reads the ones
// before them (reader/help_file.cpp).
struct BlockRound;

// An open compressed help file. Expanded blocks are kept in a bounded cache
// of the most recently used (BlockCacheSize); blocksExpanded counts the
// expansions.
struct HelpFile {
    int handle = -1;              // the file, read at offsets; -1 when it is in memory
    std::vector<uint8_t> memory;  // the whole file, when it was opened from bytes
    uint64_t fileSize = 0;
    CompressedHeader header;
    std::vector<uint32_t> blockTable;    // file offset of each block's length word
    std::vector<uint16_t> blockLengths;  // compressed bytes of each block, from the table's gaps
                                         // (the last one from its length word)
    uint64_t expandedSize = 0;           // bytes of the indexed help file
    uint64_t trailingBytes = 0;          // bytes after the last block that are no checksum trailer, ignored
    uint64_t containerSize = 0;          // bytes up to the end of the last block (of the file when truncated)

    // A file cut short: blocks from soundBlocks on are not wholly in it.
    // Opening still succeeds when the blocks before hold the format record;
    // damage says what is missing, and a read of a missing block fails.
    uint32_t soundBlocks = 0;
    std::string damage;

    // The checksum trailer after the last block (format/checksum_trailer.h).
    // With hasSums every block is checked against its sum before it is
    // expanded, the header and table were checked on opening, and a full
    // check compares the whole expanded file with its sum. A damaged trailer
    // (trailerFault other than None and Absent) is ignored: the file reads
    // as one without sums.
    bool hasSums = false;
    ChecksumTrailer sums;
    TrailerFault trailerFault = TrailerFault::Absent;
    uint64_t trailerSize = 0;  // bytes taken as a trailer, sound or not

    IndexRecord format;                // record 0
    bool formatRead = false;           // format, textOffset and recordCount are known
    uint64_t recordCount = 0;          // chapter records, as the format record's text offset counts them
    bool wholeIndex = true;            // opening reads every record (else ReadWholeIndex does, when asked)
    bool indexRead = false;            // records and chapters hold the whole index
    bool readAhead = false;            // reads go on in file order: expand blocks beyond each read
    std::vector<IndexRecord> records;  // records 1 .. n-1, once the whole index was read
    uint64_t textOffset = 0;           // file offset of the text (size of the index)
    std::vector<Chapter> chapters;

    std::vector<CachedBlock> blockCache;  // at most BlockCacheSize entries
    std::vector<bool> blockCached;        // per block of the file: held in blockCache now
    std::vector<uint32_t> cacheSlot;      // per block held: its entry in blockCache
    // The entries by their last use, oldest first (a heap of lastUse and
    // entry): a record whose entry has been used since is stale and is
    // dropped when it comes to the top.
    std::vector<std::pair<uint64_t, uint32_t>> cacheUses;
    uint64_t cacheClock = 0;  // counts the blocks asked for
    uint32_t blocksExpanded = 0;
    CodecState codec;
    std::vector<uint8_t> compressed;  // scratch for one block's bytes
    // Buffers of rounds taken in, for the next rounds: a block's stored
    // bytes and its expansion (the cache's buffer it replaced), so that an
    // in-order read allocates and frees nothing per block.
    std::vector<std::vector<uint8_t>> spareStreams;
    std::vector<std::vector<uint8_t>> spareExpansions;
    std::unique_ptr<BlockRound> round;  // the next blocks of an in-order read, expanding meanwhile

    HelpFile();  // out of line, where BlockRound is complete
    HelpFile(const HelpFile&) = delete;
    HelpFile& operator=(const HelpFile&) = delete;
    ~HelpFile();
};

// Opens path, checks magic, header and block table, and reads the index
// (expanding only the blocks that hold it): the whole index, or with
// wholeIndex false only the format record, the rest being read when asked
// for (ReadWholeIndex, FindHelpChapter). The table is checked against
// the file's size and the last block's length word on opening, and every
// other length word when its block is first read: a chapter costs no reads
// outside its own blocks, and reading every block checks the whole chain. On failure the record holds
// what was read so far and the file stays open for inspection until the
// record goes or is opened again.
Status OpenHelpFile(HelpFile& file, const std::string& path, bool wholeIndex = true);
// The same on a descriptor, which the record then owns; one that cannot be
// read at an offset (a pipe, a terminal) is read whole into memory first.
Status OpenHelpFileDescriptor(HelpFile& file, int fd, bool wholeIndex = true);
// The same on the bytes of a whole file.
Status OpenHelpFileBytes(HelpFile& file, std::vector<uint8_t> bytes, bool wholeIndex = true);

// Reads every chapter record, checked in order, and builds the chapter list
// (records, chapters), unless that was done.
Status ReadWholeIndex(HelpFile& file);

// The chapter with this number (0: the preamble) into chapter, found false
// when the file has none. From the chapter list when the whole index was
// read; else from the chapter's own record and the next one only, which
// costs the one or two blocks that hold them.
Status FindHelpChapter(HelpFile& file, uint32_t number, Chapter& chapter, bool& found);

// Gives the bytes of block (counted from 0), expanding it unless the cache
// holds it. bytes stays valid until the next block is asked for.
Status ExpandHelpBlock(HelpFile& file, uint32_t block, const std::vector<uint8_t>*& bytes);

// Reads block's length word and compressed bytes, as stored, into into:
// Truncated for a block missing from a file cut short, BadTable when its
// length word is not what the table says, BadChecksum when the file has sums
// and the bytes do not match theirs. Every expansion reads through here.
Status ReadBlockBytes(const HelpFile& file, uint32_t block, std::vector<uint8_t>& into);

// Expands the blocks first..last that the cache lacks side by side, on the
// kept threads (reader/block_workers.h; at most PrefetchBlocks of them from
// first on), so that reading them next costs no expansion. Fewer than
// MinPrefetchBlocks missing blocks are left to be expanded one by one unless
// enough kept threads run already. A block that cannot be read or does not expand soundly is left
// out, and every block after it: reading it then reports its fault as
// always. Costs nothing when the blocks are cached.
constexpr uint32_t PrefetchBlocks = BlockCacheSize / 2;
constexpr size_t MinPrefetchBlocks = 8;
void PrefetchHelpBlocks(HelpFile& file, uint32_t first, uint32_t last);

// For a caller that reads the blocks in order up to last: has block at hand
// (cached, unless it cannot be read or expanded soundly: then reading it
// reports its fault as always) and the round of blocks after it expanding
// on the kept threads meanwhile, so that while the caller takes in one
// round the next one expands (double buffering: the cache holds the two).
// A block of the round that is asked for waits for the round. Fewer blocks
// than PrefetchHelpBlocks would expand are left to be expanded one by one.
void PrepareBlockInOrder(HelpFile& file, uint32_t block, uint32_t last);

// Waits for the round expanding in the background, if any, and keeps its
// blocks. Anything that changes the record's blocks or file does this first.
void FinishBlockRound(HelpFile& file);

// Whether a round expands in the background, and the blocks it covers.
bool BlockRoundUnderWay(const HelpFile& file, uint32_t& first, uint32_t& last);

// Bytes [offset, offset + count) of the indexed help file, expanding the
// blocks they touch.
Status ReadHelpBytes(HelpFile& file, uint64_t offset, uint64_t count, std::string& out);

// The same bytes from cached blocks or, for a block not cached, from the
// front of its stream up to the last byte wanted, neither cached nor checked
// beyond the bits it needs: for the few index records a lookup by number
// reads, so that it does not pay for the rest of their blocks.
Status ReadHelpPrefixBytes(HelpFile& file, uint64_t offset, uint64_t count, std::string& out);

// Bytes [offset, offset + count) of the indexed help file in order, one
// block's share at a time, so in bounded memory; onPiece returns false to
// stop. A piece is valid during its call only. The blocks of the range are
// expanded ahead side by side, a round at a time, each round while the
// caller takes in the one before (PrepareBlockInOrder); with file.readAhead
// the blocks after the range as well, for a caller that reads on in order.
Status StreamHelpBytes(HelpFile& file, uint64_t offset, uint64_t count,
                       const std::function<bool(std::string_view)>& onPiece);

// The stored text of a chapter: its lines, each ended by a carriage return.
Status ReadChapterText(HelpFile& file, const Chapter& chapter, std::string& text);

// The chapters that a block holds, in words for a message: " (chapters
// Intro, Usage)", " (the index, chapter Intro)", or "" until the whole index
// was read.
std::string BlockChapterText(const HelpFile& file, uint32_t block);

// The block of the indexed help file that holds byte offset.
inline uint32_t BlockOfOffset(const HelpFile& file, uint64_t offset) {
    return static_cast<uint32_t>(offset / file.header.blockSize);
}

}  // namespace tome
