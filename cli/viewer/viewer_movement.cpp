// Moving in the text and between chapters: to a place, a byte, a line, the
// end, by rows, to the next or previous chapter. Each keeps the window of
// text around the screen (see viewer_window.cpp).
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

// Shows the line that starts at byte (its row that holds offset): in the
// window held when it is there, else in a window around it; at the top of
// the screen with toTop, else only scrolled into view.
void Viewer::ShowByte(uint64_t byte, uint32_t offset, bool toTop) {
    if (!text) return;
    if (!text->Holds(byte) && text->error.empty()) {
        TakeWindow(store.Window(current, byte, Anchor::Around));
        topRow = 0;
        toTop = true;
    }
    const size_t row = RowOf(layout, text->LineAt(byte), offset);
    if (toTop || row < topRow || row >= topRow + static_cast<size_t>(bodyRows)) ScrollTo(row);
}

void Viewer::Show(const Place& place, bool remember) {
    if (remember) {
        const Place here = Here();
        if (!(here == place)) history.Leave(here);
    }
    if (place.chapter == Place::Contents || place.chapter >= store.Count()) {
        focus = Focus::Contents;
        return;
    }
    if (place.chapter != current || !text) LoadChapter(place.chapter, place.byte, Anchor::Around);
    focus = Focus::Text;
    ShowByte(place.byte, place.offset, true);
    // The contents follow the chapter on show when it passes the filter.
    auto it = std::find(entries.begin(), entries.end(), current);
    if (it != entries.end()) {
        selected = static_cast<size_t>(it - entries.begin());
        MoveSelection(0);
    }
    if (!text->error.empty()) {
        message = L"Chapter " + std::to_wstring(store.Chapters()[current].number) + L" cannot be shown: " +
                  DecodeText(text->error, Encoding::Auto);
    }
}

size_t Viewer::MaxTop() const {
    const size_t height = static_cast<size_t>(bodyRows);
    return layout.size() > height ? layout.size() - height : 0;
}

bool Viewer::AtBottom() const {
    return !text || (text->AtEnd() && topRow >= MaxTop());
}

void Viewer::ScrollTo(size_t row) {
    topRow = std::min(row, MaxTop());
    KeepRoom();
    if (text && text->AtEnd()) topRow = std::min(topRow, MaxTop());
}

// Large moves go in steps of at most a few screens, each inside the
// window, which moves along between them.
void Viewer::ScrollBy(long delta) {
    const long step = std::max(bodyRows, 1) * 2L;
    while (delta != 0) {
        const long now = std::clamp(delta, -step, step);
        const size_t before = topRow;
        const uint64_t beforeByte = TopPlace().byte;
        const long row = static_cast<long>(topRow) + now;
        ScrollTo(row < 0 ? 0 : static_cast<size_t>(row));
        delta -= now;
        if (topRow == before && TopPlace().byte == beforeByte) break;  // at an end
    }
}

void Viewer::GoToEnd() {
    if (!text) return;
    if (!text->AtEnd()) {
        TakeWindow(store.Window(current, text->chapterBytes, Anchor::Until));
    }
    ScrollTo(MaxTop());
}

// Line numbers are known in a whole chapter and around a window that knows
// its own; elsewhere in a large chapter the carriage returns before the line
// are counted, streamed from the nearest place whose number is known.
void Viewer::GoToLine(uint64_t line) {
    if (!text) return;
    if (firstLine != DisplayText::UnknownLine && line >= firstLine && line < firstLine + text->lines.size()) {
        ScrollTo(RowOf(layout, static_cast<uint32_t>(line - firstLine), 0));
        return;
    }
    if (text->Whole()) {
        GoToEnd();
        return;
    }
    uint64_t at = 0, counted = 0;
    if (firstLine != DisplayText::UnknownLine && line >= firstLine) {
        at = text->startByte;
        counted = firstLine;
    }
    const Chapter& chapter = store.Chapters()[current];
    uint64_t found = chapter.byteSize;
    bool reached = counted == line;
    if (reached) found = at;
    if (!reached) {
        store.ScreenReader().StreamChapterRange(chapter, at, chapter.byteSize - at,
                                                [&](std::string_view piece) {
                                                    for (size_t i = 0; i < piece.size(); ++i) {
                                                        if (piece[i] != '\r') continue;
                                                        if (++counted == line) {
                                                            found = at + i + 1;
                                                            reached = true;
                                                            return false;
                                                        }
                                                    }
                                                    at += piece.size();
                                                    return true;
                                                });
    }
    if (!reached) {
        GoToEnd();
        return;
    }
    TakeWindow(store.Window(current, found, Anchor::Around));
    // The window holds the line counted to: its number gives the others.
    if (firstLine == DisplayText::UnknownLine && text->Holds(found)) {
        const uint32_t l = text->LineAt(found);
        if (text->lineStarts[l] == found && line >= l) firstLine = line - l;
    }
    topRow = 0;
    ScrollTo(RowOf(layout, text->LineAt(found), 0));
}

void Viewer::NextChapter(int direction) {
    if (store.Count() == 0) return;
    if (current == Place::Contents) {
        Show(Place{entries.empty() ? 0 : entries[selected], 0, 0, 0}, true);
        return;
    }
    if (direction > 0 && current + 1 >= store.Count()) {
        message = L"This is the last chapter";
        return;
    }
    if (direction < 0 && current == 0) {
        message = L"This is the first chapter";
        return;
    }
    Show(Place{direction > 0 ? current + 1 : current - 1, 0, 0, 0}, true);
}

}  // namespace tome::viewer
