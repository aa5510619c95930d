// The index records' byte layout and the heading rule.
#include "format/help_format.h"

#include <algorithm>
#include <cstring>

#include "format/container_format.h"

namespace tome {

// Converts index records between IndexRecord and their 27 stored bytes, and applies the heading
// rule to lines of text. All 20 name bytes go both ways, whatever nameLength says, so a serialized
// record parses back to equal fields.
void SerializeRecord(const IndexRecord& record, uint8_t (&bytes)[RecordSize]) {
    bytes[0] = record.nameLength;
    std::memcpy(bytes + 1, record.name, RecordNameMax);
    StoreLe32(bytes + RecordTextOffsetAt, static_cast<uint32_t>(record.textOffset));
    StoreLe16(bytes + RecordLineCountAt, record.lineCount);
}

IndexRecord ParseRecord(const uint8_t* bytes) {
    IndexRecord record;
    record.nameLength = bytes[0];
    std::memcpy(record.name, bytes + 1, RecordNameMax);
    record.textOffset = static_cast<int32_t>(LoadLe32(bytes + RecordTextOffsetAt));
    record.lineCount = LoadLe16(bytes + RecordLineCountAt);
    return record;
}

void SetRecordName(IndexRecord& record, std::string_view name) {
    size_t length = std::min(name.size(), RecordNameMax);
    record.nameLength = static_cast<uint8_t>(length);
    // Only length bytes change: setting ABC over HELLO leaves ABCLO in the field, with nameLength
    // 3.
    std::memcpy(record.name, name.data(), length);
}

std::string RecordName(const IndexRecord& record) {
    size_t length = std::min<size_t>(record.nameLength, RecordNameMax);
    return std::string(reinterpret_cast<const char*>(record.name), length);
}

bool IsChapterHeading(std::string_view line) {
    return !line.empty() && line[0] == FormFeed;
}

std::string_view ChapterName(std::string_view line) {
    // The line must not be empty, or substr throws; callers test IsChapterHeading first.
    std::string_view rest = line.substr(1);
    // With no blank, find returns npos and the rest stays whole; a blank right after the form feed
    // gives an empty name.
    rest = rest.substr(0, rest.find(' '));
    return rest.substr(0, RecordNameMax);
}

}  // namespace tome
