// A chapter as the viewer shows it: its stored lines decoded into wide
// characters and put into display form (tabs expanded, control characters
// in caret notation or as code page 437's glyphs, the heading's form feed
// dropped), and the wrapping of those lines into screen rows of a width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/text/text_encoding.h"

namespace tome::viewer {

constexpr int TabWidth = 8;

// The whole text of a chapter, or a window of it: the lines that start in
// the chapter's bytes [startByte, endByte). A window starts and ends at line
// boundaries (a carriage return), except where a line is longer than a
// window, which only a damaged file holds: there it is cut.
struct DisplayText {
    static constexpr uint64_t UnknownLine = ~uint64_t{0};

    std::vector<std::wstring> lines;     // in display form: every character has width 0, 1 or 2
    std::vector<uint64_t> lineStarts;    // byte offset in the chapter where each line starts
    Encoding encoding = Encoding::Auto;  // the one the text was read in
    std::string error;                   // set when the chapter could not be read
    bool heading = false;                // lines[0] is the chapter's heading line
    uint64_t startByte = 0;
    uint64_t endByte = 0;
    uint64_t chapterBytes = 0;
    uint64_t firstLine = 0;  // the chapter's line number of lines[0], from 0, or UnknownLine

    size_t Bytes() const;  // memory held, roughly
    bool AtStart() const { return startByte == 0; }
    bool AtEnd() const { return endByte >= chapterBytes; }
    bool Whole() const { return AtStart() && AtEnd(); }
    bool Holds(uint64_t byte) const {
        return byte >= startByte && (byte < endByte || (AtEnd() && byte == endByte));
    }
    // The index of the line that holds byte (the first or last line when it
    // lies outside).
    uint32_t LineAt(uint64_t byte) const;
    uint64_t LineStart(uint32_t line) const { return line < lineStarts.size() ? lineStarts[line] : endByte; }
    // The chapter's line number of line (UnknownLine when not known).
    uint64_t LineNumber(uint32_t line) const {
        return firstLine == UnknownLine ? UnknownLine : firstLine + line;
    }
};

// Display columns of a character in display form (0 for a combining mark).
int CellWidth(wchar_t c);
// Display columns of a string in display form.
int TextWidth(std::wstring_view text);

// One line of decoded text in display form; dosGlyphs: the text is code
// page 437, whose control bytes below 32 other than tab, line feed, form
// feed, carriage return, ESC and NUL are pictures (DEL too).
std::wstring DisplayLine(std::wstring_view decoded, bool dosGlyphs = false);

// The stored text of a chapter (lines each ended by a carriage return), read
// in encoding; headingFirst: its first line is a heading.
DisplayText MakeDisplayText(std::string_view stored, Encoding encoding, bool headingFirst);
// A window: stored holds the chapter's bytes from startByte on, already
// resolved to one encoding; the heading's form feed is dropped when the
// window starts the chapter and headingFirst.
DisplayText MakeDisplayWindow(std::string_view stored, Encoding resolved, bool headingFirst,
                              uint64_t startByte, uint64_t chapterBytes);

// A screen row: characters [begin, end) of one line.
struct Row {
    uint32_t line = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
};

// Every line wrapped into rows of at most width columns; a line breaks after
// its last blank that fits, or, in a word longer than the row, at the width.
// An empty line is one empty row. Rows are in order of line and begin.
std::vector<Row> WrapLines(const std::vector<std::wstring>& lines, int width);

// The row that shows character offset of line (the last row of the line
// when offset is past its end).
size_t RowOf(const std::vector<Row>& rows, uint32_t line, uint32_t offset);

}  // namespace tome::viewer
