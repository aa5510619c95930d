// The cell grid.
#include "cli/viewer/screen.h"

#include <algorithm>

#include "cli/viewer/display_text.h"

namespace tome::viewer {

void Screen::Reset(int rowCount, int colCount) {
    // A negative size becomes 0, since cast to size_t it would ask for a huge grid.
    rows = std::max(rowCount, 0);
    cols = std::max(colCount, 0);
    cells.assign(static_cast<size_t>(rows) * cols, Cell{});
    cursorRow = cursorCol = -1;
}

int Screen::Put(int row, int col, std::wstring_view text, Attrs attrs, int limit) {
    if (row < 0 || row >= rows) return col;
    limit = std::min(limit, cols);
    for (wchar_t c : text) {
        const int width = CellWidth(c);
        if (width == 0) {
            if (col > 0 && col <= limit) {
                // A 0 cell is the right half of a wide character, so the mark goes one further
                // left: after one at column 4, col is 6, cell 5 holds 0 and cell 4 takes the mark.
                Cell& base = At(row, col - 1).ch == 0 && col > 1 ? At(row, col - 2) : At(row, col - 1);
                if (base.mark == 0) base.mark = c;
            }
            continue;
        }
        // With limit 10, a wide character at column 9 ends the text and that cell keeps its
        // content.
        if (col + width > limit) break;
        At(row, col) = Cell{c, 0, attrs};
        if (width == 2) At(row, col + 1) = Cell{0, 0, attrs};
        col += width;
    }
    return col;
}

void Screen::Paint(int row, int from, int to, Attrs attrs) {
    if (row < 0 || row >= rows) return;
    // Attributes add to those already there, so bold text stays bold when reversed.
    for (int col = std::max(from, 0); col < std::min(to, cols); ++col)
        At(row, col).attrs |= attrs;
}

std::wstring Screen::RowText(int row) const {
    std::wstring text;
    for (int col = 0; col < cols; ++col) {
        const Cell& cell = At(row, col);
        if (cell.ch == 0) continue;
        text.push_back(cell.ch);
        if (cell.mark != 0) text.push_back(cell.mark);
    }
    return text;
}

}  // namespace tome::viewer
