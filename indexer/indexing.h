// The indexing phase of TOMEPK: cuts the plain help text into chapters at
// form-feed lines, writes the text file (".HLC") and the chapter index, then
// joins them into the indexed help file (".HLX"). Also the 27-byte records
// of that file and CopyBuffered, the copy that assembles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/buffered_file.h"

namespace tome {

// Indexed help file (".HLX"), all integers little-endian:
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
constexpr size_t RecordNameMax = 20;
constexpr size_t RecordSize = 1 + RecordNameMax + 4 + 2;
static_assert(RecordSize == 27);

// Longest line that the phase reads; with its carriage return it fits 255.
constexpr int16_t MaxLineLength = 254;
constexpr char FormFeed = 12;
constexpr char FormatName[] = "!ORVYN FORMAT 2.0!";

struct IndexRecord {
    uint8_t nameLength = 0;            // 0..RecordNameMax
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

// A heading line is not empty and starts with a form feed. Its chapter name
// runs from the character after the form feed to the first blank or the end
// of the line, cut to RecordNameMax characters.
bool IsChapterHeading(std::string_view line);
std::string_view ChapterName(std::string_view line);

// Copies at most limit bytes from source's read position straight from its
// buffer to destination's descriptor, after writing out destination's
// pending bytes. Returns 0 when limit bytes were copied (or limit <= 0), -1
// when source ended first, else the failure code of BufFlush, BufFill or the
// write (an errno, or BufShortWrite). A failed fill also writes a bell line.
int16_t CopyBuffered(BufferedFile& source, BufferedFile& destination, int32_t limit);

// Runs the whole phase on the three open records (input for reading, the two
// outputs created for writing) and closes them. textFileName is the name the
// text file was created under; it is opened again for the copy. Every line
// read grows originalSize by its length plus 3. Writes the chapter progress;
// failures end the run through FatalError.
void IndexHelpText(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                   const std::string& textFileName, int32_t& originalSize);

}  // namespace tome
