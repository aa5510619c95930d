// The index check rebuilds, from the expanded text, every record that the
// indexing phase would have written and compares it with the stored one,
// byte for byte: the same heading lines, names (with the tails that earlier
// names leave in the reused record), offsets and line counts.
#include "reader/help_check.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/checksum_trailer.h"
#include "format/help_format.h"

namespace tome {

namespace {

constexpr uint32_t MaxStoredLines = UINT16_MAX;

Status Fault(std::string message) {
    return MakeStatus(StatusCode::BadIndex, FileRole::Input, 0, std::move(message));
}

std::string Shown(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// Compares one stored record with the record that the indexer would have in
// memory at that point.
Status CompareRecord(const IndexRecord& stored, const IndexRecord& expected, const std::string& which) {
    std::string storedName = RecordName(stored);
    std::string expectedName(reinterpret_cast<const char*>(expected.name), expected.nameLength);
    if (stored.nameLength != expected.nameLength || storedName != expectedName) {
        return Fault(which + " is named " + Shown(storedName) + ", its heading gives " + Shown(expectedName));
    }
    if (std::memcmp(stored.name, expected.name, RecordNameMax) != 0) {
        return Fault(which + ": the name field after " + Shown(storedName) +
                     " differs from what the names before it leave there");
    }
    if (stored.lineCount != expected.lineCount) {
        return Fault(which + " counts " + std::to_string(stored.lineCount) + " lines, the text has " +
                     std::to_string(expected.lineCount));
    }
    return {};
}

// The check of the index against the text, fed the text in order, a piece
// at a time, so that a text of any size is checked in the memory of its
// index. It keeps of each line only where it starts and, for a heading, the
// characters that can form a name; faults are kept in the order a check of
// the whole text at once would report them:
//   1. the text does not end with a line end;
//   2. the first record whose offset is not its heading's (a heading with
//      no record, or a record that points at no heading line);
//   3. the first record whose name field or line count is not the one the
//      indexer would have written;
//   4. the format record.
// Records and headings are paired in order. Heading k either starts where
// record k says, or the pairing fails there: a record before the heading
// points into lines that are no headings; a record after it is looked at
// when the text reaches it, since it may be the start of a later heading
// (then heading k has no record) or not.
class IndexCheck {
  public:
    explicit IndexCheck(const HelpFile& file) : records(file.records), format(file.format) {
        SetRecordName(expected, "");
    }

    void Take(std::string_view piece) {
        for (size_t i = 0; i < piece.size();) {
            if (atLineStart) StartLine(piece[i]);
            const size_t end = piece.find('\r', i);
            const size_t stop = end == std::string_view::npos ? piece.size() : end;
            if (lineIsHeading && head.size() < HeadKept)
                head.append(piece.substr(i, std::min(stop - i, HeadKept - head.size())));
            offset += stop - i;
            i = stop;
            if (end != std::string_view::npos) {
                EndLine();
                ++offset;
                ++i;
            }
        }
        lastByte = piece.empty() ? lastByte : piece.back();
    }

    Status Finish() {
        if (offset > 0 && lastByte != '\r') return Fault("The text does not end with a line end");
        if (!offsetFault.Ok()) return offsetFault;
        // The text ended inside the line that holds the record's offset.
        if (pendingHeading) return NotAHeading(pendingIndex, pendingRecord);
        if (headings < records.size()) return NotAHeading(headings, records[headings].textOffset);
        EndChapter();
        if (!nameFault.Ok()) return nameFault;
        SetRecordName(expected, FormatName);
        expected.lineCount = static_cast<uint16_t>(std::min(chapterLines, MaxStoredLines));
        if (RecordName(format) != FormatName) {
            return Fault("The format record is named " + Shown(RecordName(format)) + ", not " +
                         Shown(FormatName));
        }
        return CompareRecord(format, expected, "The format record");
    }

  private:
    // A heading's name lies within its first characters: the form feed and
    // at most RecordNameMax after it.
    static constexpr size_t HeadKept = 1 + RecordNameMax;

    void StartLine(char first) {
        atLineStart = false;
        lineIsHeading = first == FormFeed;
        head.clear();
        if (pendingHeading && offset >= pendingRecord) {
            // The record paired with the earlier heading lies here, or has
            // been passed inside a line.
            offsetFault = offset == pendingRecord && lineIsHeading ? NoRecord(pendingHeadingOffset)
                                                                   : NotAHeading(pendingIndex, pendingRecord);
            pendingHeading = false;
        }
        if (lineIsHeading) lineStart = offset;
    }

    void EndLine() {
        atLineStart = true;
        if (lineIsHeading) {
            // A line that is only the form feed and its carriage return is
            // still a heading: IsChapterHeading needs one character.
            Heading(lineStart, head);
        }
        ++chapterLines;
        lineIsHeading = false;
    }

    void Heading(uint64_t at, std::string_view line) {
        if (!offsetFault.Ok() || pendingHeading) return;  // the pairing has stopped
        const size_t k = headings++;
        if (k >= records.size()) {
            offsetFault = NoRecord(at);
            return;
        }
        const uint64_t recordAt = static_cast<uint64_t>(records[k].textOffset);
        if (recordAt < at) {
            offsetFault = NotAHeading(k, records[k].textOffset);
            return;
        }
        if (recordAt > at) {
            pendingHeading = true;
            pendingIndex = k;
            pendingHeadingOffset = at;
            pendingRecord = recordAt;
            return;
        }
        EndChapter();
        SetRecordName(expected, ChapterName(line));
        chapterLines = 0;
        chapterRecord = k;
        // This heading line is counted by EndLine, as the first of its chapter.
    }

    // The chapter before the current heading is complete: its record is
    // compared (the lines before the first heading have none).
    void EndChapter() {
        if (chapterRecord == NoChapter || !nameFault.Ok()) return;
        expected.lineCount = static_cast<uint16_t>(std::min(chapterLines, MaxStoredLines));
        nameFault = CompareRecord(records[chapterRecord], expected,
                                  "Index record " + std::to_string(chapterRecord + 1));
    }

    static Status NoRecord(uint64_t headingAt) {
        return Fault("The heading line at text offset " + std::to_string(headingAt) + " has no record");
    }

    static Status NotAHeading(size_t k, uint64_t recordAt) {
        return Fault("Index record " + std::to_string(k + 1) + " gives the text offset " +
                     std::to_string(recordAt) + ", which is not the start of a heading line");
    }

    static constexpr size_t NoChapter = SIZE_MAX;

    const std::vector<IndexRecord>& records;
    const IndexRecord& format;
    uint64_t offset = 0;  // text offset of the next byte
    char lastByte = 0;
    bool atLineStart = true;
    bool lineIsHeading = false;
    uint64_t lineStart = 0;
    std::string head;             // the first HeadKept characters of a heading line
    size_t headings = 0;          // headings paired with records so far
    bool pendingHeading = false;  // heading pendingIndex did not start where its record says
    size_t pendingIndex = 0;
    uint64_t pendingHeadingOffset = 0;
    uint64_t pendingRecord = 0;
    Status offsetFault;
    Status nameFault;
    IndexRecord expected;       // the indexer's record in memory, replayed
    uint32_t chapterLines = 0;  // lines of the current chapter (or of the text before the first heading)
    size_t chapterRecord = NoChapter;
};

}  // namespace

Status CheckHelpFile(HelpFile& file, const std::string& path, const CheckProgress& progress) {
    Status result = OpenHelpFile(file, path);
    if (!result.Ok()) return result;
    return CheckOpenHelpFile(file, progress);
}

// Every block is expanded once, in order, and the part of it that holds text
// goes through the index check at once; a fault of a block comes before any
// fault of the index, as the blocks are all read first.
Status CheckOpenHelpFile(HelpFile& file, const CheckProgress& progress, uint64_t* textSum) {
    Status result;
    IndexCheck check(file);
    std::vector<uint64_t> blockSums;  // of the expanded blocks, for the whole file's sum
    const bool summing = file.hasSums || textSum != nullptr;
    const uint32_t count = file.header.blockCount;
    for (uint32_t block = 0; block < count; ++block) {
        // The blocks ahead side by side; a fault is found, and reported, by
        // the expansion below in its turn.
        PrepareBlockInOrder(file, block, count - 1);
        const std::vector<uint8_t>* bytes = nullptr;
        result = ExpandHelpBlock(file, block, bytes);
        if (!result.Ok()) {
            FinishBlockRound(file);  // the kept threads go back at once
            return result;
        }
        if (summing) blockSums.push_back(ChecksumOf(bytes->data(), bytes->size()));
        const uint64_t blockStart = uint64_t{block} * file.header.blockSize;
        const uint64_t blockEnd = blockStart + bytes->size();
        if (blockEnd > file.textOffset) {
            const uint64_t skip = file.textOffset > blockStart ? file.textOffset - blockStart : 0;
            check.Take(
                std::string_view(reinterpret_cast<const char*>(bytes->data()) + skip, bytes->size() - skip));
        }
        if (progress) progress(block + 1, count);
    }
    // Every block matched its sum, so a different whole can only come from
    // the expansion itself.
    const uint64_t wholeSum = summing ? TextChecksum(blockSums) : 0;
    if (textSum != nullptr) *textSum = wholeSum;
    if (file.hasSums && wholeSum != file.sums.textSum) {
        return MakeStatus(StatusCode::BadChecksum, FileRole::Input, 0,
                          "The expanded file does not match its checksum");
    }
    return check.Finish();
}

}  // namespace tome
