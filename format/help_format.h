// The indexed help file (".HLX"): the chapter index of 27-byte records in
// front of the text, and the line and heading rules by which the text is cut
// into lines and chapters. The writer (indexing), the text copy and the
// reader all take the layout and the rules from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tome/format_limits.h>

namespace tome {

// Indexed help file, all integers little-endian:
//
//   offset 0        FormatRecord
//   27 * k          IndexRecord of chapter k, k = 1 .. n-1, in input order
//   27 * n          the text file's bytes, to the end of the file
//
// n is the number of headings plus one. Text file (".HLC"): every input line
// followed by one carriage return, heading lines included, nothing else.
//
// A record is 27 bytes:
//   0   1   length of name (0..20)
//   1  20   name; the bytes after its length keep what longer names of
//           earlier records left there (zero where none reached)
//  21   4   textOffset, signed: the chapter's heading line, counted from the
//           first byte of the text
//  25   2   lineCount, unsigned: lines of the chapter, heading included
constexpr size_t RecordNameMax = ChapterNameMax;
constexpr size_t RecordTextOffsetAt = 1 + RecordNameMax;
constexpr size_t RecordLineCountAt = RecordTextOffsetAt + 4;
constexpr size_t RecordSize = RecordLineCountAt + 2;
static_assert(RecordSize == 27);

// Longest line that the line reader delivers; with its carriage return it
// fits a 255-character counted string. A longer line comes out in pieces.
constexpr int16_t MaxLineLength = static_cast<int16_t>(StoredLineMax);
constexpr char FormFeed = 12;
constexpr std::string_view FormatName = "!ORVYN FORMAT 2.0!";

struct IndexRecord {
    uint8_t nameLength = 0;            // 0..RecordNameMax when written; a damaged file may say more
    uint8_t name[RecordNameMax] = {};  // name, then the tail of earlier names
    int32_t textOffset = 0;            // from the first byte of the text
    uint16_t lineCount = 0;            // heading line included
};

// Record 0 has the layout of every other record: name FormatName, textOffset
// the size of the index (the file offset of the text), lineCount the last
// chapter's.
using FormatRecord = IndexRecord;

void SerializeRecord(const IndexRecord& record, uint8_t (&bytes)[RecordSize]);
IndexRecord ParseRecord(const uint8_t* bytes);  // reads RecordSize bytes

// Sets the length byte and the name's own characters (at most RecordNameMax
// of them); the rest of the name field stays as it was.
void SetRecordName(IndexRecord& record, std::string_view name);

// The record's name: at most the name field's 20 bytes, whatever the length
// byte claims.
std::string RecordName(const IndexRecord& record);

// A heading line is not empty and starts with a form feed. Its chapter name
// runs from the character after the form feed to the first blank or the end
// of the line, cut to RecordNameMax characters.
bool IsChapterHeading(std::string_view line);
std::string_view ChapterName(std::string_view line);

}  // namespace tome
