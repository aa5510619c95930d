// The full check reads the text block by block and checks the index against
// it as the text streams past. Here it is held against a model that has the
// whole text at once (the plain way to state the rules: find every heading,
// pair headings and records in order, then compare names and line counts)
// on many indexed files with wrong records and damaged texts, in blocks so
// small that lines and headings cross block edges: both must name the same
// first fault, in the same words.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "format/container_format.h"
#include "format/help_format.h"
#include "reader/help_check.h"
#include "reader/help_file.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

std::string Shown(std::string_view name) {
    return "'" + std::string(name) + "'";
}

std::string CompareModel(const IndexRecord& stored, const IndexRecord& expected, const std::string& which) {
    const std::string storedName = RecordName(stored);
    const std::string expectedName(reinterpret_cast<const char*>(expected.name), expected.nameLength);
    if (stored.nameLength != expected.nameLength || storedName != expectedName)
        return which + " is named " + Shown(storedName) + ", its heading gives " + Shown(expectedName);
    if (std::memcmp(stored.name, expected.name, RecordNameMax) != 0)
        return which + ": the name field after " + Shown(storedName) +
               " differs from what the names before it leave there";
    if (stored.lineCount != expected.lineCount)
        return which + " counts " + std::to_string(stored.lineCount) + " lines, the text has " +
               std::to_string(expected.lineCount);
    return "";
}

// The first fault of the index against the whole text, or "".
std::string ModelFault(const std::vector<IndexRecord>& records, const IndexRecord& format,
                       std::string_view text) {
    std::vector<uint64_t> headings;
    std::vector<std::string_view> headingLines;
    std::vector<uint32_t> lineCounts{0};
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\r', start);
        if (end == std::string_view::npos) return "The text does not end with a line end";
        const std::string_view line = text.substr(start, end - start);
        if (IsChapterHeading(line)) {
            headings.push_back(start);
            headingLines.push_back(line);
            lineCounts.push_back(0);
        }
        ++lineCounts.back();
        start = end + 1;
    }
    for (size_t k = 0; k < std::max(records.size(), headings.size()); ++k) {
        if (k >= records.size())
            return "The heading line at text offset " + std::to_string(headings[k]) + " has no record";
        const uint64_t offset = static_cast<uint64_t>(records[k].textOffset);
        if (k < headings.size() && headings[k] == offset) continue;
        if (!std::binary_search(headings.begin(), headings.end(), offset))
            return "Index record " + std::to_string(k + 1) + " gives the text offset " +
                   std::to_string(offset) + ", which is not the start of a heading line";
        return "The heading line at text offset " + std::to_string(headings[k]) + " has no record";
    }
    IndexRecord expected;
    SetRecordName(expected, "");
    for (size_t k = 0; k < records.size(); ++k) {
        SetRecordName(expected, ChapterName(headingLines[k]));
        expected.lineCount = static_cast<uint16_t>(std::min<uint32_t>(lineCounts[k + 1], 65535));
        const std::string fault = CompareModel(records[k], expected, "Index record " + std::to_string(k + 1));
        if (!fault.empty()) return fault;
    }
    SetRecordName(expected, FormatName);
    expected.lineCount = static_cast<uint16_t>(std::min<uint32_t>(lineCounts.back(), 65535));
    if (RecordName(format) != FormatName)
        return "The format record is named " + Shown(RecordName(format)) + ", not " + Shown(FormatName);
    return CompareModel(format, expected, "The format record");
}

// The indexed file TOMEPK writes for a list of lines.
std::string Indexed(const std::vector<std::string>& lines) {
    std::string text, records;
    IndexRecord record;
    SetRecordName(record, "");
    record.textOffset = -1;
    uint32_t count = 0, chapters = 1;
    uint8_t raw[RecordSize];
    for (const std::string& line : lines) {
        if (IsChapterHeading(line)) {
            record.lineCount = static_cast<uint16_t>(count);
            SerializeRecord(record, raw);
            records.append(reinterpret_cast<const char*>(raw), RecordSize);
            SetRecordName(record, ChapterName(line));
            record.textOffset = static_cast<int32_t>(text.size());
            count = 0;
            ++chapters;
        }
        ++count;
        text += line + "\r";
    }
    record.lineCount = static_cast<uint16_t>(count);
    SerializeRecord(record, raw);
    records.append(reinterpret_cast<const char*>(raw), RecordSize);
    SetRecordName(record, FormatName);
    record.textOffset = static_cast<int32_t>(RecordSize * chapters);
    SerializeRecord(record, raw);
    records.replace(0, RecordSize, reinterpret_cast<const char*>(raw), RecordSize);
    return records + text;
}

TEST(IndexCheckTest, StreamedCheckNamesTheModelsFirstFault) {
    const std::vector<std::vector<std::string>> texts = {
        {"preamble", "", "\fIntro  the start", "line", "\f", "\fLongChapterNameBeyondTwenty x", "a", "b", "",
         "\fEnd"},
        {"no heading at all", "second", ""},
        {"\fOnly"},
        {"\fA", "\fB", "\fC", "text", "\f x", "\fDone"},
    };
    std::mt19937 random(7);
    auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    ScratchDir dir;
    int checked = 0, faults = 0;
    for (const auto& lines : texts) {
        const std::string good = Indexed(lines);
        const size_t indexSize = LoadLe32(reinterpret_cast<const uint8_t*>(good.data()) + RecordTextOffsetAt);
        for (int round = 0; round < 600; ++round) {
            std::string indexed = good;
            // One to three changes: a byte of a record, a byte of the text
            // turned into a form feed, a carriage return or a letter, a
            // record's offset moved a little, a line count, or a line start
            // that becomes a heading or stops being one.
            for (int change = 0, changes = 1 + static_cast<int>(pick(3)); change < changes; ++change) {
                switch (pick(5)) {
                    case 4: {
                        // A line start becomes a heading, or a heading stops being one.
                        std::vector<size_t> starts{indexSize};
                        for (size_t at = indexSize; at + 1 < indexed.size(); ++at) {
                            if (indexed[at] == '\r') starts.push_back(at + 1);
                        }
                        char& first = indexed[starts[pick(starts.size())]];
                        first = first == '\f' ? 'q' : '\f';
                        break;
                    }
                    case 0:
                        indexed[pick(indexSize)] = static_cast<char>(random());
                        break;
                    case 1: {
                        const char bytes[] = {'\f', '\r', 'q', ' '};
                        indexed[indexSize + pick(indexed.size() - indexSize)] = bytes[pick(4)];
                        break;
                    }
                    case 2: {
                        const size_t k = 1 + pick(indexSize / RecordSize - 1 + (indexSize == RecordSize));
                        if (k * RecordSize >= indexSize) break;
                        auto* at =
                            reinterpret_cast<uint8_t*>(indexed.data()) + k * RecordSize + RecordTextOffsetAt;
                        StoreLe32(at, LoadLe32(at) + static_cast<uint32_t>(static_cast<int>(pick(9)) - 4));
                        break;
                    }
                    default:
                        indexed[RecordSize * pick(indexSize / RecordSize) + RecordLineCountAt] += 1;
                        break;
                }
            }
            const uint16_t blockSize = static_cast<uint16_t>(1 + pick(40));
            WriteFileBytes(dir / "F.HLZ", BuildContainer(indexed, blockSize));
            HelpFile file;
            if (!OpenHelpFile(file, dir / "F.HLZ").Ok()) continue;  // refused on opening: not the check's
            const std::string model =
                ModelFault(file.records, file.format, std::string_view(indexed).substr(file.textOffset));
            HelpFile again;
            const Status result = CheckHelpFile(again, dir / "F.HLZ");
            ++checked;
            faults += model.empty() ? 0 : 1;
            ASSERT_EQ(result.message, model) << "block size " << blockSize << ", round " << round;
            EXPECT_EQ(result.Ok(), model.empty());
        }
    }
    // Enough of both kinds to mean something.
    EXPECT_GT(checked, 500);
    EXPECT_GT(faults, 300);
    EXPECT_GT(checked - faults, 20);
}

}  // namespace
}  // namespace tome::test
