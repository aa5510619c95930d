// A chapter as the viewer shows it: its stored lines decoded into wide
// characters and put into display form (tabs expanded, control characters
// in caret notation, the heading's form feed dropped), and the wrapping of
// those lines into screen rows of a given width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tome/viewer/text_encoding.h"

namespace tome::viewer {

constexpr int TabWidth = 8;

struct DisplayText {
    std::vector<std::wstring> lines;     // in display form: every character has width 0, 1 or 2
    Encoding encoding = Encoding::Auto;  // the one the text was read in
    std::string error;                   // set when the chapter could not be read
    bool heading = false;                // lines[0] is the chapter's heading line

    size_t Bytes() const;  // memory held, roughly
};

// Display columns of a character in display form (0 for a combining mark).
int CellWidth(wchar_t c);
// Display columns of a string in display form.
int TextWidth(std::wstring_view text);

// One line of decoded text in display form.
std::wstring DisplayLine(std::wstring_view decoded);

// The stored text of a chapter (lines each ended by a carriage return), read
// in encoding; headingFirst: its first line is a heading.
DisplayText MakeDisplayText(std::string_view stored, Encoding encoding, bool headingFirst);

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
