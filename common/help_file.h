// Random-access reader of a compressed help file (".HLZ"): checks the
// container, reads the chapter index from the blocks that hold it, and gives
// any chapter's text by expanding only the blocks that overlap it. Every
// failure is a result with a message; nothing here ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.h"
#include "common/container_format.h"

namespace tome {

// The indexed help file that the blocks expand to starts with an index of
// 27-byte records: name length (1), name field (20), textOffset (4, signed,
// counted from the first byte of the text), lineCount (2). Record 0 is the
// format record, whose textOffset is the size of the index.
constexpr size_t HelpRecordNameMax = 20;
constexpr size_t HelpRecordSize = 1 + HelpRecordNameMax + 4 + 2;
static_assert(HelpRecordSize == 27);
constexpr std::string_view HelpFormatName = "!ORVYN FORMAT 2.0!";

enum class HelpStatus {
    Ok,
    OpenFailed,    // the file cannot be opened or its size taken
    ReadFailed,    // a read of the file failed
    NotHelpFile,   // shorter than magic and header, or a wrong magic
    BadHeader,     // a header that no writer produces
    BadTable,      // block table and length words (or the table and itself) disagree
    Truncated,     // a block runs past the end of the file
    TrailingData,  // bytes after the last block
    BadBlock,      // a block does not expand to its size within its bits
    BadIndex,      // format record or chapter records that cannot be right
    BadRange,      // a read outside the indexed help file
};

struct HelpResult {
    HelpStatus status = HelpStatus::Ok;
    std::string message;  // one line, no line end; empty when Ok
    bool Ok() const { return status == HelpStatus::Ok; }
};

// One record of the index as stored.
struct HelpRecord {
    uint8_t nameLength = 0;                // as stored; may exceed the field in a damaged file
    uint8_t name[HelpRecordNameMax] = {};  // the name, then what earlier names left there
    int32_t textOffset = 0;
    uint16_t lineCount = 0;
};

// A chapter as the reader presents it. Chapter k (k >= 1) is index record k.
// Lines before the first heading, when there are any, form chapter 0, the
// preamble, which has an empty name and no record of its own: its lineCount
// is known only when the text has no heading (the format record then counts
// every line); otherwise linesStored is false.
struct HelpChapter {
    uint32_t number = 0;
    std::string name;
    uint32_t lineCount = 0;
    bool linesStored = true;
    uint64_t textStart = 0;  // offset in the text
    uint64_t byteSize = 0;   // at least 1 for every chapter listed
    uint32_t firstBlock = 0;
    uint32_t lastBlock = 0;
};

// An open compressed help file. Expanded blocks are kept until the record
// goes, so no block is expanded twice; blocksExpanded counts the expansions.
struct HelpFile {
    int handle = -1;
    std::string path;
    uint64_t fileSize = 0;
    CompressedHeader header;
    std::vector<uint32_t> blockTable;    // file offset of each block's length word
    std::vector<uint16_t> blockLengths;  // compressed bytes of each block, from the table's gaps
                                         // (the last one from its length word)
    uint64_t expandedSize = 0;           // bytes of the indexed help file

    HelpRecord format;                // record 0
    std::vector<HelpRecord> records;  // records 1 .. n-1
    uint64_t textOffset = 0;          // file offset of the text (size of the index)
    std::vector<HelpChapter> chapters;

    std::vector<std::vector<uint8_t>> blockCache;  // empty until a block is expanded
    std::vector<bool> blockCached;
    uint32_t blocksExpanded = 0;
    CodecState codec;
    std::vector<uint8_t> compressed;  // scratch for one block's bytes

    HelpFile() = default;
    HelpFile(const HelpFile&) = delete;
    HelpFile& operator=(const HelpFile&) = delete;
    ~HelpFile();
};

// Opens path, checks magic, header and block table, and reads the index
// (expanding only the blocks that hold it). The table is checked against
// the file's size and the last block's length word on opening, and every
// other length word when its block is first read: a chapter costs no reads
// outside its own blocks, and reading every block checks the whole chain. On failure the record holds
// what was read so far and the file stays open for inspection until the
// record goes or is opened again.
HelpResult OpenHelpFile(HelpFile& file, const std::string& path);

// Expands block (counted from 0) once and gives its bytes.
HelpResult ExpandHelpBlock(HelpFile& file, uint32_t block, const std::vector<uint8_t>*& bytes);

// Bytes [offset, offset + count) of the indexed help file, expanding the
// blocks they touch.
HelpResult ReadHelpBytes(HelpFile& file, uint64_t offset, uint64_t count, std::string& out);

// The stored text of a chapter: its lines, each ended by a carriage return.
HelpResult ReadChapterText(HelpFile& file, const HelpChapter& chapter, std::string& text);

// Stored lines of a text: each ends at a carriage return (not included); a
// rest without one at the end counts as a last line.
std::vector<std::string_view> SplitStoredLines(std::string_view text);

// The name of a record as a string (at most the name field's 20 bytes).
std::string HelpRecordName(const HelpRecord& record);

// The block of the indexed help file that holds byte offset.
inline uint32_t BlockOfOffset(const HelpFile& file, uint64_t offset) {
    return static_cast<uint32_t>(offset / file.header.blockSize);
}

}  // namespace tome
