// The viewer's state machine and its drawing. Every key leads to one change
// of state; Render then draws the whole screen from that state, so a resize
// or a redraw needs nothing but another Render.
#include "cli/viewer/viewer_model.h"

#include <algorithm>
#include <cwctype>

namespace tome::viewer {

namespace {

constexpr int GutterWidth = 8;  // line numbers: seven columns and a blank

std::wstring Folded(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c == L'_') c = L' ';
    }
    return folded;
}

bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A span of characters of one line with the attributes it is drawn with.
struct Span {
    uint32_t begin, end;
    Attrs attrs;
};

int ColumnOf(const std::wstring& line, uint32_t from, uint32_t to) {
    return TextWidth(std::wstring_view(line).substr(from, to - from));
}

std::wstring Padded(std::wstring text, int width) {
    int have = TextWidth(text);
    if (have < width) text.append(static_cast<size_t>(width - have), L' ');
    return text;
}

std::wstring RightAligned(const std::wstring& text, int width) {
    int have = TextWidth(text);
    return have < width ? std::wstring(static_cast<size_t>(width - have), L' ') + text : text;
}

std::wstring Number(uint64_t n) {
    return n == DisplayText::UnknownLine ? L"?" : std::to_wstring(n);
}

// The count typed before a command, or fallback without one.
long CountOr(const std::wstring& count, long fallback) {
    if (count.empty()) return fallback;
    if (count.size() > 9) return 999999999L;
    return std::stol(count);
}

}  // namespace

Viewer::Viewer(ChapterStore& chapters, std::wstring label) : store(chapters), fileLabel(std::move(label)) {
    std::vector<std::wstring> names;
    names.reserve(store.Count());
    for (size_t i = 0; i < store.Count(); ++i)
        names.push_back(store.Name(i));
    references = ReferenceIndex(names, ChapterNameMax);
    Refilter();
    Resize(rows, cols);
}

Viewer::~Viewer() = default;

// --- places and layout ------------------------------------------------------

void Viewer::Resize(int rowCount, int colCount) {
    rows = std::max(rowCount, 2);
    cols = std::max(colCount, 10);
    split = cols >= SplitWidth;
    textWidth = split ? cols - ContentsWidth - 1 : cols;
    bodyRows = rows - 1;
    helpLines = HelpLines(cols - 1);
    helpTop = std::min(helpTop, helpLines.size() > static_cast<size_t>(bodyRows)
                                    ? helpLines.size() - static_cast<size_t>(bodyRows)
                                    : 0);
    // Beside the contents there is always a chapter to show.
    if (split && current == Place::Contents && !entries.empty())
        LoadChapter(entries[selected], 0, Anchor::From);
    Relayout();
    MoveSelection(0);
}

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
    std::vector<Row> rows = WrapLines(text->lines, width);
    if (lineFilter) {
        std::vector<bool> keep(text->lines.size());
        for (size_t l = 0; l < text->lines.size(); ++l)
            keep[l] = FindForward(*lineFilter, text->lines[l], 0) != std::wstring::npos;
        std::erase_if(rows, [&](const Row& row) { return !keep[row.line]; });
    }
    return rows;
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

void Viewer::Open(size_t chapter) {
    Show(Place{chapter, 0, 0, 0}, true);
}

size_t Viewer::MaxTop() const {
    const size_t height = static_cast<size_t>(bodyRows);
    return layout.size() > height ? layout.size() - height : 0;
}

bool Viewer::AtBottom() const {
    return !text || (text->AtEnd() && topRow >= MaxTop());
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

// --- keys --------------------------------------------------------------------

bool Viewer::Handle(const Key& key) {
    message.clear();
    if (key.code == KeyCode::Resize) return !quitting;
    if (searching && (key.code == KeyCode::Escape || key == Key::Ctrl(L'C'))) {
        StopSearch();
        return !quitting;
    }
    if (prompt != Prompt::None) {
        HandlePrompt(key);
    } else if (showingHelp) {
        HandleHelp(key);
    } else if (focus == Focus::Text && current != Place::Contents) {
        HandleText(key);
    } else if (filtering) {
        HandleFilter(key);
    } else {
        HandleContents(key);
    }
    return !quitting;
}

void Viewer::HandleText(const Key& key) {
    if (pending != Pending::None) {
        // The letter after m or '.
        const Pending was = std::exchange(pending, Pending::None);
        if (key.code != KeyCode::Char) return;
        if (was == Pending::SetMark) {
            marks[key.ch] = Here();
            message = L"Mark " + std::wstring(1, key.ch) + L" set";
        } else if (key.ch == L'\'') {
            std::optional<Place> there = history.Back(Here());
            if (there) Show(*there, false);
        } else if (auto it = marks.find(key.ch); it != marks.end()) {
            Show(it->second, true);
        } else {
            message = L"No mark " + std::wstring(1, key.ch);
        }
        return;
    }
    if (key.code == KeyCode::Char && key.ch >= L'0' && key.ch <= L'9') {
        if (count.size() < 12) count.push_back(key.ch);
        return;
    }
    const std::wstring typed = std::exchange(count, std::wstring());
    const long page = std::max(bodyRows, 1);
    const long n = CountOr(typed, 1);
    if (key.code == KeyCode::WheelDown || key.code == KeyCode::WheelUp) {
        ScrollBy(key.code == KeyCode::WheelDown ? WheelRows : -WheelRows);
        return;
    }
    const Command command = CommandFor(Mode::Text, key);
    switch (command) {
        case Command::LineDown:
            ScrollBy(n);
            break;
        case Command::LineUp:
            ScrollBy(-n);
            break;
        case Command::PageDown:
            ScrollBy(page * n);
            break;
        case Command::PageUp:
            ScrollBy(-page * n);
            break;
        case Command::HalfDown:
            ScrollBy(typed.empty() ? std::max(page / 2, 1L) : n);
            break;
        case Command::HalfUp:
            ScrollBy(typed.empty() ? -std::max(page / 2, 1L) : -n);
            break;
        case Command::PageOrNextChapter:
            if (AtBottom()) {
                NextChapter(1);
            } else {
                ScrollBy(page * n);
            }
            break;
        case Command::Top:
            if (!typed.empty()) {
                GoToLine(static_cast<uint64_t>(std::max(n, 1L) - 1));
            } else if (text && !text->AtStart()) {
                TakeWindow(store.Window(current, 0, Anchor::From));
                ScrollTo(0);
            } else {
                ScrollTo(0);
            }
            break;
        case Command::Bottom:
            if (!typed.empty()) {
                GoToLine(static_cast<uint64_t>(std::max(n, 1L) - 1));
            } else {
                GoToEnd();
            }
            break;
        case Command::Percent: {
            if (!text) break;
            const uint64_t wanted = std::min<long>(typed.empty() ? 0 : n, 100);
            if (text->Whole()) {
                ScrollTo(static_cast<size_t>(layout.size() * wanted / 100));
            } else {
                // The line that holds that byte of the chapter.
                const uint64_t byte =
                    text->chapterBytes / 100 * wanted + text->chapterBytes % 100 * wanted / 100;
                if (!text->Holds(byte)) TakeWindow(store.Window(current, byte, Anchor::Around));
                topRow = 0;
                ScrollTo(RowOf(layout, text->LineAt(byte), 0));
            }
            break;
        }
        case Command::NextChapter:
            NextChapter(1);
            break;
        case Command::PreviousChapter:
            NextChapter(-1);
            break;
        case Command::NextOrRepeat:
            if (search && key.ch == L'n') {
                RunSearch(searchBackward, true);
            } else {
                NextChapter(1);
            }
            break;
        case Command::RepeatReverse:
            if (search) {
                RunSearch(!searchBackward, true);
            } else {
                message = L"No search to repeat";
            }
            break;
        case Command::SearchForward:
            StartPrompt(Prompt::SearchForward);
            break;
        case Command::SearchBackward:
            StartPrompt(Prompt::SearchBackward);
            break;
        case Command::ClearSearch:
            search.reset();
            match.reset();
            chosenReference.reset();
            break;
        case Command::NextReference:
            StepReference(1);
            break;
        case Command::PreviousReference:
            StepReference(-1);
            break;
        case Command::Follow: {
            // Only a chosen reference that is still on the screen is followed.
            const size_t row =
                chosenReference ? RowOf(layout, chosenReference->line, chosenReference->begin) : 0;
            if (chosenReference && row >= topRow && row < topRow + static_cast<size_t>(bodyRows)) {
                Show(Place{chosenReference->chapter, 0, 0, 0}, true);
            } else {
                chosenReference.reset();
                ScrollBy(1);
            }
            break;
        }
        case Command::Back:
        case Command::Forward: {
            const bool back = command == Command::Back;
            std::optional<Place> there = back ? history.Back(Here()) : history.Forward(Here());
            if (there) {
                Show(*there, false);
            } else {
                message = back ? L"Nothing to go back to" : L"Nothing to go forward to";
            }
            break;
        }
        case Command::Contents:
            if (!split) history.Leave(Here());
            focus = Focus::Contents;
            break;
        case Command::JumpToChapter:
            StartPrompt(Prompt::Chapter);
            break;
        case Command::Position:
            message = PositionText();
            break;
        case Command::SetMark:
            pending = Pending::SetMark;
            message = L"Mark: type a letter";
            break;
        case Command::GoToMark:
            pending = Pending::GoToMark;
            message = L"Go to mark: type its letter (' for the place before)";
            break;
        case Command::Edit:
        case Command::Pipe:
            if (!text || !text->error.empty()) {
                message = L"This chapter cannot be shown";
            } else if (command == Command::Pipe) {
                StartPrompt(Prompt::Pipe);
            } else {
                external = External{false, "", store.Chapters()[current], text->encoding};
            }
            break;
        case Command::FilterLines:
            if (text && !text->Whole()) {
                message = L"Only a chapter of at most 512 KB can be filtered";
            } else {
                StartPrompt(Prompt::LineFilter);
            }
            break;
        case Command::LineNumbers:
            lineNumbers = !lineNumbers;
            layoutWidth = 0;
            Relayout();
            break;
        case Command::Help:
            showingHelp = true;
            helpTop = 0;
            break;
        case Command::Quit:
            quitting = true;
            break;
        case Command::Redraw:
            redrawAsked = true;
            break;
        default:
            break;
    }
}

std::wstring Viewer::PositionText() const {
    if (!text) return fileLabel;
    const Chapter& chapter = store.Chapters()[current];
    std::wstring where = fileLabel + L"  #" + std::to_wstring(chapter.number);
    if (!store.Name(current).empty()) where += L" " + store.Name(current);
    if (!text->error.empty() || layout.empty()) return where;
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    const uint32_t topLine = layout[topRow].line, bottomLine = layout[last - 1].line;
    const std::optional<uint64_t> total = TotalLines();
    const uint64_t fromByte = text->LineStart(topLine);
    const uint64_t toByte = text->LineStart(bottomLine + 1);
    where += L"  lines " +
             Number(LineNumber(topLine) == DisplayText::UnknownLine ? LineNumber(topLine)
                                                                    : LineNumber(topLine) + 1) +
             L"-" +
             Number(LineNumber(bottomLine) == DisplayText::UnknownLine ? LineNumber(bottomLine)
                                                                       : LineNumber(bottomLine) + 1) +
             L"/" + (total ? std::to_wstring(*total) : L"?");
    where += L"  bytes " + std::to_wstring(fromByte) + L"-" + std::to_wstring(toByte) + L"/" +
             std::to_wstring(text->chapterBytes);
    where +=
        L"  " + std::to_wstring(text->chapterBytes == 0 ? 100 : toByte * 100 / text->chapterBytes) + L"%";
    return where;
}

void Viewer::HandleContents(const Key& key) {
    const long page = std::max(bodyRows - 1, 1);
    const Command command = CommandFor(Mode::Contents, key);
    switch (command) {
        case Command::LineDown:
            MoveSelection(key.code == KeyCode::WheelDown ? WheelRows : 1);
            break;
        case Command::LineUp:
            MoveSelection(key.code == KeyCode::WheelUp ? -WheelRows : -1);
            break;
        case Command::PageDown:
            MoveSelection(page);
            break;
        case Command::PageUp:
            MoveSelection(-page);
            break;
        case Command::Top:
            MoveSelection(-static_cast<long>(entries.size()));
            break;
        case Command::Bottom:
            MoveSelection(static_cast<long>(entries.size()));
            break;
        case Command::Open:
            if (entries.empty()) {
                message =
                    store.Count() == 0 ? L"This file has no chapters" : L"No chapter matches the filter";
            } else {
                Show(Place{entries[selected], 0, 0, 0}, true);
            }
            break;
        case Command::SwitchPane:
            if (current != Place::Contents) focus = Focus::Text;
            break;
        case Command::FilterStart:
            filtering = true;
            break;
        case Command::FilterClear:
            if (!filter.empty()) {
                filter.clear();
                Refilter();
            } else if (current != Place::Contents) {
                focus = Focus::Text;
            }
            break;
        case Command::Back:
            if (std::optional<Place> there = history.Back(Here())) {
                Show(*there, false);
            } else {
                message = L"Nothing to go back to";
            }
            break;
        case Command::JumpToChapter:
            StartPrompt(Prompt::Chapter);
            break;
        case Command::SearchForward:
            StartPrompt(Prompt::SearchForward);
            break;
        case Command::SearchBackward:
            StartPrompt(Prompt::SearchBackward);
            break;
        case Command::Help:
            showingHelp = true;
            helpTop = 0;
            break;
        case Command::Quit:
            quitting = true;
            break;
        case Command::Redraw:
            redrawAsked = true;
            break;
        default:
            if (key.code == KeyCode::Char) message = L"&: filter the chapters   h: the keys";
            break;
    }
}

// While the filter is typed, every printable key goes into it.
void Viewer::HandleFilter(const Key& key) {
    const long page = std::max(bodyRows - 1, 1);
    switch (CommandFor(Mode::Filter, key)) {
        case Command::Open:
            filtering = false;
            HandleContents(key);
            return;
        case Command::FilterClear:
            filtering = false;
            filter.clear();
            Refilter();
            return;
        case Command::FilterErase:
            if (filter.empty()) {
                filtering = false;
            } else {
                filter.pop_back();
                Refilter();
            }
            return;
        case Command::LineDown:
            MoveSelection(1);
            return;
        case Command::LineUp:
            MoveSelection(-1);
            return;
        case Command::PageDown:
            MoveSelection(page);
            return;
        case Command::PageUp:
            MoveSelection(-page);
            return;
        case Command::Quit:
            quitting = true;
            return;
        default:
            break;
    }
    if (key.code == KeyCode::Char && key.ch >= L' ') {
        filter.push_back(key.ch);
        Refilter();
    }
}

// Keys of no command on the help screen leave it, as the status line says.
void Viewer::HandleHelp(const Key& key) {
    const size_t lines = helpLines.size();
    const size_t height = static_cast<size_t>(bodyRows);
    const size_t maxTop = lines > height ? lines - height : 0;
    switch (CommandFor(Mode::Help, key)) {
        case Command::LineDown:
            helpTop = std::min(helpTop + 1, maxTop);
            return;
        case Command::LineUp:
            helpTop = helpTop > 0 ? helpTop - 1 : 0;
            return;
        case Command::PageDown:
            helpTop = std::min(helpTop + height, maxTop);
            return;
        case Command::PageUp:
            helpTop = helpTop > height ? helpTop - height : 0;
            return;
        default:
            break;
    }
    showingHelp = false;
}

// --- prompts, search, chapters by name ---------------------------------------

void Viewer::StartPrompt(Prompt kind) {
    prompt = kind;
    promptText.clear();
    promptHint.clear();
    historyAt = (kind == Prompt::Chapter ? chapterHistory
                 : kind == Prompt::Pipe  ? pipeHistory
                                         : searchHistory)
                    .size();
}

void Viewer::HandlePrompt(const Key& key) {
    std::vector<std::wstring>& past = prompt == Prompt::Chapter ? chapterHistory
                                      : prompt == Prompt::Pipe  ? pipeHistory
                                                                : searchHistory;
    switch (CommandFor(Mode::Prompt, key)) {
        case Command::PromptRun: {
            const Prompt kind = prompt;
            prompt = Prompt::None;
            promptHint.clear();
            if (kind == Prompt::LineFilter) {
                // An empty filter shows every line again.
                const Place top = TopPlace();
                lineFilter.reset();
                if (!promptText.empty()) {
                    std::wstring why;
                    std::optional<SearchPattern> pattern = promptRegular
                                                               ? MakeExpression(promptText, why)
                                                               : std::optional(MakePattern(promptText));
                    if (!pattern) {
                        message = why;
                        return;
                    }
                    lineFilter = std::move(*pattern);
                }
                layoutWidth = 0;
                Relayout();
                topRow = 0;
                ScrollTo(RowOf(layout, text->LineAt(top.byte), top.offset));
                if (lineFilter && layout.empty()) message = L"No line matches: " + promptText;
                return;
            }
            if (promptText.empty()) return;
            std::erase(past, promptText);
            past.push_back(promptText);
            if (kind == Prompt::Pipe) {
                const std::string command =
                    ConvertText(Utf8FromWide(promptText), Encoding::Utf8, LocaleCodeset());
                external = External{true, command, store.Chapters()[current], text->encoding};
                return;
            }
            if (kind == Prompt::Chapter) {
                std::wstring why;
                if (std::optional<size_t> chapter = FindChapter(promptText, why)) {
                    Show(Place{*chapter, 0, 0, 0}, true);
                } else {
                    message = why;
                }
                return;
            }
            if (promptRegular) {
                std::wstring why;
                std::optional<SearchPattern> expression = MakeExpression(promptText, why);
                if (!expression) {
                    message = why;
                    return;
                }
                search = std::move(*expression);
            } else {
                search = MakePattern(promptText);
            }
            match.reset();
            RunSearch(kind == Prompt::SearchBackward, false);
            return;
        }
        case Command::PromptCancel:
            prompt = Prompt::None;
            return;
        case Command::PromptClear:
            promptText.clear();
            return;
        case Command::PromptErase:
            if (promptText.empty()) {
                prompt = Prompt::None;
            } else {
                promptText.pop_back();
            }
            return;
        case Command::PromptComplete:
            if (prompt == Prompt::Chapter) CompleteChapter();
            return;
        case Command::PromptRegular:
            if (prompt != Prompt::Chapter && prompt != Prompt::Pipe) promptRegular = !promptRegular;
            return;
        case Command::PromptOlder:
            if (historyAt > 0) promptText = past[--historyAt];
            return;
        case Command::PromptNewer:
            if (historyAt < past.size()) ++historyAt;
            promptText = historyAt < past.size() ? past[historyAt] : L"";
            return;
        default:
            break;
    }
    if (key.code == KeyCode::Char && key.ch >= L' ') promptText.push_back(key.ch);
}

// The search starts at the top of the screen, or just past the match on show
// (before it, backward), so that n steps from match to match. It runs in the
// background; Poll takes its result.
void Viewer::RunSearch(bool backward, bool repeat) {
    searchBackward = repeat ? searchBackward : backward;
    TextPlace from;
    if (match && match->chapter == current) {
        from = *match;
        if (!backward) ++from.offset;
    } else if (current != Place::Contents && !(focus == Focus::Contents && !split)) {
        const Place top = TopPlace();
        from = {current, top.line, top.offset, top.byte};
    } else {
        from = {entries.empty() ? 0 : entries[selected], 0, 0, 0};
    }
    searching.reset();
    searching = std::make_unique<SearchTask>(store, *search, from, backward);
    lastBackward = backward;
    if (searching->Done()) Poll();
}

bool Viewer::Poll() {
    // The line numbers of a large chapter, once the count has passed the window.
    bool changed = false;
    if (text && firstLine == DisplayText::UnknownLine && text->error.empty() && current < store.Count() &&
        ChapterStore::Large(store.Chapters()[current])) {
        if (std::optional<uint64_t> counted = store.LineAt(current, text->startByte)) {
            firstLine = *counted;
            changed = true;
        }
    }
    if (!searching || !searching->Done()) return changed;
    const SearchResult result = searching->Wait();
    searching.reset();
    FinishSearch(result);
    return true;
}

void Viewer::WaitForSearch() {
    if (!searching) return;
    searching->Wait();
    Poll();
}

void Viewer::StopSearch() {
    if (!searching) return;
    searching->Cancel();
    searching.reset();
    message = L"Search stopped";
}

void Viewer::FinishSearch(const SearchResult& result) {
    const bool backward = lastBackward;
    std::wstring unreadable;
    if (result.unreadable > 0)
        unreadable = L" (" + std::to_wstring(result.unreadable) + L" chapters could not be read)";
    if (result.cancelled) {
        message = L"Search stopped";
        return;
    }
    if (result.outOfMemory) {
        message = L"The search ran out of memory";
        return;
    }
    if (!result.found) {
        message = L"Pattern not found: " + search->text + unreadable;
        return;
    }
    const TextPlace hit = result.place;
    if (hit.chapter != current || focus != Focus::Text) {
        Show(Place{hit.chapter, 0, 0, 0}, true);
    }
    match = hit;
    ShowByte(hit.byte, hit.offset, false);
    if (result.wrapped)
        message = backward ? L"Search wrapped around the start" : L"Search wrapped around the end";
    message += unreadable;
}

// The lookup of `tome show` (the library's), names read in the chosen
// encoding; a number may come without its '#'.
std::optional<size_t> Viewer::FindChapter(const std::wstring& query, std::wstring& why) const {
    const std::string asked = Utf8FromWide(AllDigits(query) ? L"#" + query : query);
    const Encoding encoding = store.ChosenEncoding();
    ChapterLookup lookup;
    const Status status = FindChapterAmong(
        store.Chapters(), asked,
        [encoding](std::string_view stored) { return ChapterNameToUtf8(stored, encoding); }, lookup);
    if (lookup.found) return lookup.position;
    if (!status.Ok()) {
        why = L"Out of memory";
    } else if (IsChapterNumberQuery(asked)) {
        why = L"No chapter " + query;
    } else if (lookup.candidates.empty()) {
        why = L"No chapter named " + query;
    } else {
        // The numbers tell apart chapters of the same name.
        why = L"'" + query + L"' matches " + std::to_wstring(lookup.candidates.size()) + L" chapters:";
        for (size_t i = 0; i < lookup.candidates.size() && i < 8; ++i)
            why += L" #" + std::to_wstring(lookup.candidates[i].number);
        if (lookup.candidates.size() > 8) why += L" ...";
    }
    return std::nullopt;
}

void Viewer::CompleteChapter() {
    const std::wstring folded = Folded(promptText);
    std::vector<size_t> found;
    for (size_t i = 0; i < store.Count(); ++i) {
        const std::wstring& name = store.Name(i);
        if (!name.empty() && Folded(name).compare(0, folded.size(), folded) == 0) found.push_back(i);
    }
    promptHint.clear();
    if (found.empty()) {
        promptHint = L"[no match]";
        return;
    }
    // The longest prefix that every candidate shares, in the first one's case.
    std::wstring common = store.Name(found.front());
    for (size_t i : found) {
        const std::wstring other = Folded(store.Name(i));
        size_t length = 0;
        while (length < common.size() && length < other.size() &&
               Folded(common.substr(length, 1))[0] == other[length])
            ++length;
        common.resize(length);
    }
    if (common.size() >= promptText.size()) promptText = common;
    if (found.size() > 1) {
        // Each name once: a file may hold several chapters of one name.
        std::vector<std::wstring> names;
        for (size_t i : found) {
            if (promptHint.size() > static_cast<size_t>(cols)) break;
            if (std::find(names.begin(), names.end(), store.Name(i)) != names.end()) continue;
            names.push_back(store.Name(i));
            promptHint += (promptHint.empty() ? L"" : L" ") + store.Name(i);
        }
        promptHint = L"[" + std::to_wstring(found.size()) + L": " + promptHint + L"]";
    }
}

// --- references --------------------------------------------------------------

std::vector<Reference> Viewer::VisibleReferences() const {
    std::vector<Reference> found;
    if (!text || layout.empty()) return found;
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    const Row& first = layout[topRow];
    for (uint32_t l = first.line; l <= layout[last - 1].line; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    // Only those that begin on the screen.
    std::erase_if(found, [&](const Reference& r) {
        const size_t row = RowOf(layout, r.line, r.begin);
        return row < topRow || row >= last;
    });
    return found;
}

void Viewer::StepReference(int direction) {
    const std::vector<Reference> found = VisibleReferences();
    if (found.empty()) {
        chosenReference.reset();
        message = L"No chapter names on this screen";
        return;
    }
    auto key = [](const Reference& r) { return std::pair(r.line, r.begin); };
    size_t next = direction > 0 ? 0 : found.size() - 1;
    if (chosenReference) {
        for (size_t i = 0; i < found.size(); ++i) {
            const size_t at = direction > 0 ? i : found.size() - 1 - i;
            if (direction > 0 ? key(found[at]) > key(*chosenReference)
                              : key(found[at]) < key(*chosenReference)) {
                next = at;
                break;
            }
        }
    }
    chosenReference = found[next];
    message = L"Enter: go to " + store.Name(found[next].chapter);
}

// --- the contents ------------------------------------------------------------

bool Viewer::MatchesFilter(size_t chapter) const {
    if (filter.empty()) return true;
    std::wstring_view digits = filter;
    if (digits.front() == L'#') digits.remove_prefix(1);
    if (AllDigits(digits)) {
        const std::wstring number = std::to_wstring(store.Chapters()[chapter].number);
        if (number.compare(0, digits.size(), digits) == 0) return true;
    }
    return Folded(store.Name(chapter)).find(Folded(filter)) != std::wstring::npos;
}

void Viewer::Refilter() {
    const size_t keep = entries.empty() ? Place::Contents : entries[selected];
    entries.clear();
    for (size_t i = 0; i < store.Count(); ++i)
        if (MatchesFilter(i)) entries.push_back(i);
    auto it = std::find(entries.begin(), entries.end(), keep);
    selected = it == entries.end() ? 0 : static_cast<size_t>(it - entries.begin());
    contentsTop = 0;
    MoveSelection(0);
}

void Viewer::MoveSelection(long delta) {
    if (entries.empty()) {
        selected = contentsTop = 0;
        return;
    }
    long at = static_cast<long>(selected) + delta;
    at = std::clamp(at, 0L, static_cast<long>(entries.size()) - 1);
    selected = static_cast<size_t>(at);
    const size_t height = static_cast<size_t>(std::max(bodyRows - 1, 1));
    if (selected < contentsTop) contentsTop = selected;
    if (selected >= contentsTop + height) contentsTop = selected - height + 1;
}

// --- drawing -----------------------------------------------------------------

void Viewer::Render(Screen& screen) {
    screen.Reset(rows, cols);
    if (showingHelp) {
        RenderHelp(screen);
    } else if (split) {
        RenderContents(screen, ContentsWidth);
        for (int r = 0; r < bodyRows; ++r)
            screen.At(r, ContentsWidth) = Cell{L'\x2502', 0, AttrRule};
        RenderText(screen, ContentsWidth + 1, textWidth);
    } else if (focus == Focus::Text && current != Place::Contents) {
        RenderText(screen, 0, cols);
    } else {
        RenderContents(screen, cols);
    }
    RenderStatus(screen);
}

std::wstring Viewer::ContentsEntry(size_t chapter, int width) {
    const Chapter& info = store.Chapters()[chapter];
    const size_t last = store.Count() == 0 ? 0 : store.Chapters().back().number;
    const int numberWidth = std::max<int>(3, static_cast<int>(std::to_wstring(last).size()));
    std::wstring lines;
    if (info.linesStored) {
        lines = std::to_wstring(info.lineCount);
    } else if (auto cached = store.Cached(chapter); cached && cached->error.empty()) {
        lines = std::to_wstring(cached->lines.size());
    }
    std::wstring name = info.number == 0 ? L"(preamble)" : store.Name(chapter);
    std::wstring entry = L" " + RightAligned(std::to_wstring(info.number), numberWidth) + L"  ";
    const int nameWidth = std::max(width - TextWidth(entry) - 8, 4);
    entry += Padded(name, std::min<int>(nameWidth, static_cast<int>(ChapterNameMax)));
    entry += L" " + RightAligned(lines, 6);
    return entry;
}

void Viewer::RenderContents(Screen& screen, int width) {
    const bool focused = focus == Focus::Contents;
    std::wstring header = filter.empty() && !filtering ? L" Contents" : L" Filter: " + filter;
    header +=
        L"  (" + std::to_wstring(entries.empty() ? 0 : selected + 1) + L"/" + std::to_wstring(entries.size());
    if (!filter.empty()) header += L" of " + std::to_wstring(store.Count());
    header += L")";
    screen.Put(0, 0, header, AttrBold, width);
    if (focused && filtering && prompt == Prompt::None && !showingHelp) {
        screen.cursorRow = 0;
        screen.cursorCol = std::min(TextWidth(L" Filter: " + filter), width - 1);
    }
    if (entries.empty()) {
        screen.Put(2, 1,
                   store.Count() == 0 ? L"This file has no chapters." : L"No chapter matches the filter.", 0,
                   width);
        return;
    }
    for (int r = 1; r < bodyRows; ++r) {
        const size_t at = contentsTop + static_cast<size_t>(r - 1);
        if (at >= entries.size()) break;
        const std::wstring entry = ContentsEntry(entries[at], width);
        Attrs attrs = 0;
        if (at == selected) attrs = focused ? AttrReverse : AttrBold;
        screen.Put(r, 0, Padded(entry, width), attrs, width);
    }
}

void Viewer::RenderText(Screen& screen, int left, int width) {
    const int limit = left + width;
    if (!text) return;
    if (!text->error.empty()) {
        screen.Put(1, left + 1, L"This chapter cannot be shown:", AttrBold, limit);
        screen.Put(2, left + 1, DecodeText(text->error, Encoding::Auto), 0, limit);
        return;
    }
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    if (topRow >= last) return;
    const int gutter = Gutter();
    // The attributes of the visible lines: search matches and references.
    const uint32_t firstLineShown = layout[topRow].line, lastLine = layout[last - 1].line;
    std::vector<std::vector<Span>> spans(lastLine - firstLineShown + 1);
    std::vector<Reference> found;
    for (uint32_t l = firstLineShown; l <= lastLine; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    for (const Reference& r : found) {
        const bool chosen =
            chosenReference && chosenReference->line == r.line && chosenReference->begin == r.begin;
        spans[r.line - firstLineShown].push_back({r.begin, r.end, chosen ? AttrReverse : AttrUnderline});
    }
    if (search) {
        for (uint32_t l = firstLineShown; l <= lastLine; ++l) {
            const std::wstring& line = text->lines[l];
            size_t length = 0;
            for (size_t at = FindForward(*search, line, 0, &length); at != std::wstring::npos;
                 at = FindForward(*search, line, at + std::max<size_t>(length, 1), &length)) {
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
        if (gutter > 0 && row.begin == 0 && LineNumber(row.line) != DisplayText::UnknownLine) {
            screen.Put(r, left, RightAligned(std::to_wstring(LineNumber(row.line) + 1), gutter - 1), AttrBold,
                       left + gutter);
        }
        const int at = left + gutter;
        const Attrs base = row.line == 0 && text->heading ? AttrBold : 0;
        screen.Put(r, at, std::wstring_view(line).substr(row.begin, row.end - row.begin), base, limit);
        for (const Span& span : spans[row.line - firstLineShown]) {
            const uint32_t from = std::max(span.begin, row.begin), to = std::min(span.end, row.end);
            if (from >= to) continue;
            screen.Paint(r, at + ColumnOf(line, row.begin, from), at + ColumnOf(line, row.begin, to),
                         span.attrs);
        }
    }
}

void Viewer::RenderHelp(Screen& screen) {
    for (int r = 0; r < bodyRows; ++r) {
        const size_t at = helpTop + static_cast<size_t>(r);
        if (at >= helpLines.size()) break;
        const bool title = at == 0 || (!helpLines[at].empty() && helpLines[at][0] != L' ');
        screen.Put(r, 1, helpLines[at], title ? AttrBold : 0, cols);
    }
}

// The status line. When it is too narrow for all its parts they shorten in
// this order: the file name goes, then the chapter's name (its number
// stays), then the position loses its word and its total, and last only the
// percent is left. A message keeps the left; the rest shortens the same way.
void Viewer::RenderStatus(Screen& screen) {
    const int row = rows - 1;
    if (prompt != Prompt::None) {
        const std::wstring regular = promptRegular ? L"regex" : L"";
        const std::wstring label = prompt == Prompt::SearchForward    ? regular + L"/"
                                   : prompt == Prompt::SearchBackward ? regular + L"?"
                                   : prompt == Prompt::Pipe           ? L"| "
                                   : prompt == Prompt::LineFilter
                                       ? regular + L"& (lines that match; empty: all) "
                                       : L"Chapter (name or #number, Tab completes): ";
        // The prompt scrolls: the end of what is typed stays in view, with
        // the cursor after it.
        std::wstring shown = label + promptText;
        const int room = std::max(cols - 1, 1);
        if (TextWidth(shown) > room) {
            std::wstring_view tail = shown;
            while (!tail.empty() && TextWidth(tail) > room - 1)
                tail.remove_prefix(1);
            shown = L"<" + std::wstring(tail);
        }
        const int col = screen.Put(row, 0, shown, 0, cols);
        screen.cursorRow = row;
        screen.cursorCol = std::min(col, cols - 1);
        if (!promptHint.empty()) screen.Put(row, col + 2, promptHint, 0, cols);
        return;
    }
    screen.Paint(row, 0, cols, AttrReverse);
    const bool onText = !showingHelp && current != Place::Contents && (focus == Focus::Text || split);
    std::wstring number, name;
    if (onText) {
        number = L"#" + std::to_wstring(store.Chapters()[current].number);
        if (!store.Name(current).empty()) name = L" " + store.Name(current);
    }
    // The position, longest form first.
    std::vector<std::wstring> positions;
    const bool textFocused = onText && focus == Focus::Text && text && text->error.empty();
    if (searching) {
        positions = {L"searching " + std::to_wstring(searching->Percent()) + L"%  Esc: stop ",
                     std::to_wstring(searching->Percent()) + L"% Esc "};
    } else if (showingHelp) {
        positions = {L"Space: more  b: back up  q: leave ", L"Space q "};
    } else if (textFocused) {
        const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
        const uint32_t topLine = layout.empty() ? 0 : layout[topRow].line;
        const uint32_t bottomLine = last == 0 ? 0 : layout[last - 1].line;
        const uint64_t top = layout.empty() ? 0 : LineNumber(topLine);
        const uint64_t bottom = last == 0 ? 0 : LineNumber(bottomLine);
        const std::optional<uint64_t> total = TotalLines();
        const bool end = text->AtEnd() && last >= layout.size();
        uint64_t percent = 100;
        if (!end) {
            if (text->Whole()) {
                percent = (bottom + 1) * 100 / std::max<uint64_t>(text->lines.size(), 1);
            } else {
                percent = text->LineStart(bottomLine + 1) * 100 / std::max<uint64_t>(text->chapterBytes, 1);
            }
        }
        const std::wstring lines =
            (layout.empty() ? L"0" : (top == DisplayText::UnknownLine ? L"?" : std::to_wstring(top + 1))) +
            L"-" +
            (last == 0 ? L"0" : (bottom == DisplayText::UnknownLine ? L"?" : std::to_wstring(bottom + 1)));
        const std::wstring tail = end ? L"(end) " : std::to_wstring(percent) + L"% ";
        const std::wstring totalText = total ? L"/" + std::to_wstring(*total) : L"";
        const std::wstring filtered = lineFilter ? L"&" + lineFilter->text + L"  " : L"";
        positions = {filtered + L"lines " + lines + totalText + L"  " + tail, lines + totalText + L" " + tail,
                     lines + L" " + tail, tail};
    } else if (filtering) {
        positions = {L"Enter: open  Esc: clear  Up Down: choose ", L"Enter Esc "};
    } else if (focus == Focus::Contents || !onText) {
        positions = {L"&: filter  c: chapter  /: search  h: help  q: quit ", L"&: filter  h: help  q: quit ",
                     L"h: help  q: quit ", L"h q "};
    } else {
        positions = {L"h: help  q: quit ", L"h q "};
    }
    std::wstring shown = message;
    if (shown.empty() && onText && text && !text->error.empty())
        shown = DecodeText(text->error, Encoding::Auto);
    if (shown.empty() && !count.empty()) shown = L"count " + count;
    // The left and right parts to try, in the order they give way.
    std::vector<std::pair<std::wstring, std::wstring>> tries;
    if (showingHelp) {
        for (const std::wstring& p : positions)
            tries.push_back({L" Help: the keys of the viewer", p});
        for (const std::wstring& p : positions)
            tries.push_back({L" Help", p});
    } else if (shown.empty()) {
        const std::wstring chapter = number + name;
        for (const std::wstring& left : {L" " + fileLabel + (chapter.empty() ? L"" : L"  " + chapter),
                                         chapter.empty() ? L" " + fileLabel : L" " + chapter, L" " + number})
            tries.push_back({left, positions.front()});
        for (const std::wstring& p : positions)
            tries.push_back({L" " + number, p});
        tries.push_back({L"", positions.back()});
    } else {
        for (const std::wstring& p : positions) {
            if (!number.empty()) tries.push_back({L" " + shown, number + name + L"  " + p});
            if (!number.empty()) tries.push_back({L" " + shown, number + L"  " + p});
            tries.push_back({L" " + shown, p});
        }
        tries.push_back({L" " + shown, L""});
    }
    std::pair<std::wstring, std::wstring> chosen = tries.back();
    for (const auto& t : tries) {
        if (TextWidth(t.first) + (t.second.empty() ? 0 : 2 + TextWidth(t.second)) <= cols) {
            chosen = t;
            break;
        }
    }
    const Attrs leftAttrs = AttrReverse | (shown.empty() || showingHelp ? 0 : AttrBold);
    const int col = screen.Put(row, 0, chosen.first, leftAttrs, cols);
    const int rightWidth = TextWidth(chosen.second);
    if (!chosen.second.empty() && col + 2 + rightWidth <= cols)
        screen.Put(row, cols - rightWidth, chosen.second, AttrReverse, cols);
}

}  // namespace tome::viewer
