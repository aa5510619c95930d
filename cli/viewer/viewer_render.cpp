// Drawing the screen from the viewer's state: the layout of the panes, and
// the text with its line numbers, search matches and references. The
// contents, help and status line are drawn by their own parts.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

#include "cli/viewer/viewer_strings.h"

namespace tome::viewer {

namespace {

// A span of characters of one line with the attributes it is drawn with.
struct Span {
    // Positions are characters in the whole line, with end exclusive; RenderText cuts them to each
    // row.
    uint32_t begin, end;
    Attrs attrs;
};

// The distance in terminal columns, which differs from to - from when characters are not one
// column wide.
int ColumnOf(const std::wstring& line, uint32_t from, uint32_t to) {
    return TextWidth(std::wstring_view(line).substr(from, to - from));
}

}  // namespace

// The screen is reset and drawn anew on each call. Help covers both panes; without a split, only
// the pane in focus is drawn.
void Viewer::Render(Screen& screen) {
    screen.Reset(rows, cols);
    if (showingHelp) {
        RenderHelp(screen);
    } else if (split) {
        RenderContents(screen, ContentsWidth);
        for (int r = 0; r < bodyRows; ++r)
            screen.At(r, ContentsWidth) = Cell{L'\x2502', 0, AttrRule};
        // The rule takes the column just after the contents, so the text starts one column further
        // right.
        RenderText(screen, ContentsWidth + 1, textWidth);
    } else if (focus == Focus::Text && current != Place::Contents) {
        RenderText(screen, 0, cols);
    } else {
        RenderContents(screen, cols);
    }
    RenderStatus(screen);
}

// Spans are gathered for each line first and drawn row by row after that, because a long line can
// fill several rows and a match can cross from one to the next.
void Viewer::RenderText(Screen& screen, int left, int width) {
    const int limit = left + width;
    if (!text) return;
    if (!text->error.empty()) {
        screen.Put(1, left + 1, L"This chapter cannot be shown:", AttrBold, limit);
        screen.Put(2, left + 1, DecodeText(text->error, Encoding::Auto), 0, limit);
        return;
    }
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    // This also catches an empty layout, as when no line passes the filter, and so keeps the index
    // last - 1 below valid.
    if (topRow >= last) return;
    const int gutter = Gutter();
    // The attributes of the visible lines: search matches and references.
    const uint32_t firstLineShown = layout[topRow].line, lastLine = layout[last - 1].line;
    // One list for each line of the text from the first to the last shown, indexed by line -
    // firstLineShown. Lines hidden by a filter in between have a list too, but no row draws it.
    std::vector<std::vector<Span>> spans(lastLine - firstLineShown + 1);
    std::vector<Reference> found;
    for (uint32_t l = firstLineShown; l <= lastLine; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    for (const Reference& r : found) {
        // References are found again on each drawing, so the chosen one is recognised by its line
        // and beginning.
        const bool chosen =
            chosenReference && chosenReference->line == r.line && chosenReference->begin == r.begin;
        spans[r.line - firstLineShown].push_back({r.begin, r.end, chosen ? AttrReverse : AttrUnderline});
    }
    if (search) {
        for (uint32_t l = firstLineShown; l <= lastLine; ++l) {
            const std::wstring& line = text->lines[l];
            size_t length = 0;
            // The next search starts after the match, but at least one character on, since an
            // empty match would otherwise repeat forever: a match at 4 of length 3 goes on at 7,
            // an empty one at 5.
            for (size_t at = FindForward(*search, line, 0, &length); at != std::wstring::npos;
                 at = FindForward(*search, line, at + std::max<size_t>(length, 1), &length)) {
                // The line is compared by its byte in the chapter, because line indices count from
                // the start of the window, which moves.
                const bool shown = match && match->chapter == current && match->byte == text->LineStart(l) &&
                                   match->offset == at;
                spans[l - firstLineShown].push_back(
                    {static_cast<uint32_t>(at), static_cast<uint32_t>(at + length),
                     static_cast<Attrs>(shown ? AttrReverse | AttrBold : AttrReverse)});
            }
        }
    }
    for (size_t i = topRow; i < last; ++i) {
        const int r = static_cast<int>(i - topRow);
        const Row& row = layout[i];
        const std::wstring& line = text->lines[row.line];
        // Only the row where a line begins gets its number; continuation rows keep an empty
        // gutter. The number is aligned to gutter - 1 columns, which leaves a blank before the
        // text.
        if (gutter > 0 && row.begin == 0 && LineNumber(row.line) != DisplayText::UnknownLine) {
            screen.Put(r, left, RightAligned(std::to_wstring(LineNumber(row.line) + 1), gutter - 1), AttrBold,
                       left + gutter);
        }
        const int at = left + gutter;
        const Attrs base = row.line == 0 && text->heading ? AttrBold : 0;
        screen.Put(r, at, std::wstring_view(line).substr(row.begin, row.end - row.begin), base, limit);
        for (const Span& span : spans[row.line - firstLineShown]) {
            // The part of the span in this row: a span from 70 to 90 paints 70 to 80 in a row that
            // ends at 80, and 80 to 90 in the next row.
            const uint32_t from = std::max(span.begin, row.begin), to = std::min(span.end, row.end);
            if (from >= to) continue;
            screen.Paint(r, at + ColumnOf(line, row.begin, from), at + ColumnOf(line, row.begin, to),
                         span.attrs);
        }
    }
}

}  // namespace tome::viewer
