// The index check rebuilds, from the expanded text, every record that the
// indexing phase would have written and compares it with the stored one,
// byte for byte: the same heading lines, names (with the tails that earlier
// names leave in the reused record), offsets and line counts.
#include "reader/help_check.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/help_format.h"

namespace tome {

namespace {

constexpr uint32_t MaxStoredLines = UINT16_MAX;

HelpResult Fault(std::string message) {
    return MakeStatus(StatusCode::BadIndex, FileRole::Input, 0, std::move(message));
}

std::string Shown(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// Compares one stored record with the record that the indexer would have in
// memory at that point.
HelpResult CompareRecord(const HelpRecord& stored, const IndexRecord& expected, const std::string& which) {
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

// The stored text: lines each ended by a carriage return. Walks it once,
// finding the heading lines and counting the lines of each chapter.
struct TextScan {
    std::vector<uint64_t> headings;  // offsets of heading lines
    std::vector<std::string_view> headingLines;
    std::vector<uint32_t> lineCounts;  // [0] before the first heading, then per heading
    bool endsWithLineEnd = true;
};

TextScan ScanText(std::string_view text) {
    TextScan scan;
    scan.lineCounts.push_back(0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string_view::npos) {
            scan.endsWithLineEnd = false;
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (IsChapterHeading(line)) {
            scan.headings.push_back(start);
            scan.headingLines.push_back(line);
            scan.lineCounts.push_back(0);
        }
        ++scan.lineCounts.back();
        start = end + 1;
    }
    return scan;
}

HelpResult CheckIndex(HelpFile& file) {
    std::string text;
    HelpResult result = ReadHelpBytes(file, file.textOffset, file.expandedSize - file.textOffset, text);
    if (!result.Ok()) return result;
    TextScan scan = ScanText(text);
    if (!scan.endsWithLineEnd) return Fault("The text does not end with a line end");

    // Offsets first: each record must point at a heading line, and every
    // heading line must have its record.
    for (size_t k = 0; k < std::max(file.records.size(), scan.headings.size()); ++k) {
        std::string which = "Index record " + std::to_string(k + 1);
        if (k >= file.records.size()) {
            return Fault("The heading line at text offset " + std::to_string(scan.headings[k]) +
                         " has no record");
        }
        uint64_t offset = static_cast<uint64_t>(file.records[k].textOffset);
        if (k >= scan.headings.size() || scan.headings[k] != offset) {
            bool isHeading = std::binary_search(scan.headings.begin(), scan.headings.end(), offset);
            if (!isHeading) {
                return Fault(which + " gives the text offset " + std::to_string(offset) +
                             ", which is not the start of a heading line");
            }
            return Fault("The heading line at text offset " + std::to_string(scan.headings[k]) +
                         " has no record");
        }
    }

    // The indexer's record in memory, replayed: only the length byte and the
    // name's own characters change from chapter to chapter.
    IndexRecord expected;
    SetRecordName(expected, "");
    for (size_t k = 0; k < file.records.size(); ++k) {
        SetRecordName(expected, ChapterName(scan.headingLines[k]));
        expected.lineCount = static_cast<uint16_t>(std::min(scan.lineCounts[k + 1], MaxStoredLines));
        result = CompareRecord(file.records[k], expected, "Index record " + std::to_string(k + 1));
        if (!result.Ok()) return result;
    }
    SetRecordName(expected, FormatName);
    expected.lineCount = static_cast<uint16_t>(std::min(scan.lineCounts.back(), MaxStoredLines));
    if (RecordName(file.format) != FormatName) {
        return Fault("The format record is named " + Shown(RecordName(file.format)) + ", not " +
                     Shown(FormatName));
    }
    return CompareRecord(file.format, expected, "The format record");
}

}  // namespace

HelpResult CheckHelpFile(HelpFile& file, const std::string& path, const CheckProgress& progress) {
    HelpResult result = OpenHelpFile(file, path);
    if (!result.Ok()) return result;
    return CheckOpenHelpFile(file, progress);
}

HelpResult CheckOpenHelpFile(HelpFile& file, const CheckProgress& progress) {
    HelpResult result;
    const uint32_t count = file.header.blockCount;
    for (uint32_t block = 0; block < count; ++block) {
        const std::vector<uint8_t>* bytes = nullptr;
        result = ExpandHelpBlock(file, block, bytes);
        if (!result.Ok()) return result;
        if (progress) progress(block + 1, count);
    }
    return CheckIndex(file);
}

}  // namespace tome
