// The chapter on show as the viewer holds it: the window of its text, the
// line numbers of that window, its rows wrapped to the screen and the place
// its top row stands for. A window not at the chapter's edge is replaced by
// one around the screen before the screen reaches its edge.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

namespace {

constexpr int GutterWidth = 8;  // line numbers: seven columns and a blank

}  // namespace

int Viewer::Gutter() const {
    return lineNumbers && textWidth > GutterWidth + 10 ? GutterWidth : 0;
}

void Viewer::Relayout() {
    if (!text) return;
    const int width = textWidth - Gutter();
    if (layoutWidth != width) {
        const Place top = TopPlace();
        layout = Layout(width);
        layoutWidth = width;
        topRow = RowOf(layout, text->LineAt(top.byte), top.offset);
    }
    ScrollTo(topRow);  // a taller screen may show the end from higher up
}

// The rows of the text; with a line filter (&), only those of the lines
// that match it, still in order of line and offset.
std::vector<Row> Viewer::Layout(int width) const {
    std::vector<Row> wrapped = WrapLines(text->lines, width);
    if (lineFilter) {
        std::vector<bool> keep(text->lines.size());
        for (size_t l = 0; l < text->lines.size(); ++l)
            keep[l] = FindForward(*lineFilter, text->lines[l], 0) != std::wstring::npos;
        std::erase_if(wrapped, [&](const Row& row) { return !keep[row.line]; });
    }
    return wrapped;
}

// The line numbers of a new window: its own (it starts the chapter, or ends
// it where the count is exact), or from the window before, when the two
// share a line.
void Viewer::TakeWindow(std::shared_ptr<const DisplayText> fresh) {
    uint64_t known = fresh->firstLine;
    if (known == DisplayText::UnknownLine && text && firstLine != DisplayText::UnknownLine &&
        text->error.empty() && fresh->error.empty() && text->chapterBytes == fresh->chapterBytes &&
        !fresh->lines.empty() && !text->lines.empty()) {
        if (text->Holds(fresh->startByte)) {
            const uint32_t l = text->LineAt(fresh->startByte);
            if (text->lineStarts[l] == fresh->startByte) known = firstLine + l;
        } else if (fresh->Holds(text->startByte)) {
            const uint32_t l = fresh->LineAt(text->startByte);
            if (fresh->lineStarts[l] == text->startByte && firstLine >= l) known = firstLine - l;
        }
    }
    // In a large chapter, from the count made in the background.
    if (known == DisplayText::UnknownLine && fresh->error.empty() && current < store.Count() &&
        ChapterStore::Large(store.Chapters()[current])) {
        store.CountLines(current);
        if (std::optional<uint64_t> counted = store.LineAt(current, fresh->startByte)) known = *counted;
    }
    text = std::move(fresh);
    firstLine = known;
    layout = Layout(textWidth - Gutter());
    layoutWidth = textWidth - Gutter();
    chosenReference.reset();
}

void Viewer::LoadChapter(size_t chapter, uint64_t byte, Anchor anchor) {
    if (chapter != current) text.reset();
    // The line filter holds for the chapter it was set in.
    if (chapter != current) lineFilter.reset();
    current = chapter;
    TakeWindow(store.Window(chapter, byte, anchor));
    topRow = 0;
    // The neighbours are what n, p and Space show next.
    std::vector<size_t> ahead;
    for (long step : {1L, -1L, 2L}) {
        long index = static_cast<long>(chapter) + step;
        if (index >= 0 && static_cast<size_t>(index) < store.Count())
            ahead.push_back(static_cast<size_t>(index));
    }
    store.Prefetch(ahead);
}

uint64_t Viewer::LineNumber(uint32_t line) const {
    return firstLine == DisplayText::UnknownLine ? DisplayText::UnknownLine : firstLine + line;
}

std::optional<uint64_t> Viewer::TotalLines() const {
    if (!text) return std::nullopt;
    if (text->Whole()) return text->lines.size();
    const Chapter& chapter = store.Chapters()[current];
    if (chapter.linesStored && chapter.lineCount < 65535) return chapter.lineCount;
    if (text->AtEnd() && firstLine != DisplayText::UnknownLine) return firstLine + text->lines.size();
    return store.TotalLines(current);
}

Place Viewer::TopPlace() const {
    Place place;
    place.chapter = current;
    if (text && topRow < layout.size()) {
        const uint32_t line = layout[topRow].line;
        place.line = LineNumber(line);
        place.offset = layout[topRow].begin;
        place.byte = text->LineStart(line);
    } else if (text) {
        place.byte = text->startByte;
        place.line = firstLine;
    }
    return place;
}

Place Viewer::Here() const {
    if (current == Place::Contents || (focus == Focus::Contents && !split)) return Place{};
    return TopPlace();
}

// A window not at the chapter's edge keeps room around the screen: when
// the top comes within Margin rows of its edge, a window around the top
// line takes its place.
void Viewer::KeepRoom() {
    if (!text || text->Whole() || !text->error.empty()) return;
    const size_t margin = static_cast<size_t>(bodyRows) * 4 + 16;
    const bool low = !text->AtStart() && topRow < margin;
    const bool high = !text->AtEnd() && topRow + static_cast<size_t>(bodyRows) + margin > layout.size();
    if (!low && !high) return;
    const Place top = TopPlace();
    TakeWindow(store.Window(current, top.byte, Anchor::Around));
    topRow = RowOf(layout, text->LineAt(top.byte), top.offset);
}

}  // namespace tome::viewer
