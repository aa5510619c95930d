// What the viewer puts on the terminal, as plain data: a grid of cells with
// their attributes and the cursor. The model fills it; the curses front end
// copies it to the terminal; the tests read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tome::viewer {

using Attrs = uint8_t;
constexpr Attrs AttrBold = 1;
constexpr Attrs AttrReverse = 2;
constexpr Attrs AttrUnderline = 4;
constexpr Attrs AttrRule = 8;  // the cell is part of a vertical rule between panes

struct Cell {
    wchar_t ch = L' ';  // 0: the right half of a double-width character
    wchar_t mark = 0;   // a combining mark drawn over ch, or 0
    Attrs attrs = 0;
};

struct Screen {
    int rows = 0;
    int cols = 0;
    std::vector<Cell> cells;
    int cursorRow = -1;  // -1: no cursor shown
    int cursorCol = -1;

    void Reset(int rowCount, int colCount);
    Cell& At(int row, int col) { return cells[static_cast<size_t>(row) * cols + col]; }
    const Cell& At(int row, int col) const { return cells[static_cast<size_t>(row) * cols + col]; }
    // Writes text (display form) at row, col with attrs, up to column limit
    // (exclusive); returns the column after it.
    int Put(int row, int col, std::wstring_view text, Attrs attrs, int limit);
    // Sets attrs on the cells [from, to) of a row.
    void Paint(int row, int from, int to, Attrs attrs);
    // The characters of a row, blanks included, without the halves of wide
    // characters; for tests and captures.
    std::wstring RowText(int row) const;
};

}  // namespace tome::viewer
