// The table of contents: its keys, the filter typed into it, the entries
// that pass the filter, the chosen one, and its drawing.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

#include "cli/viewer/viewer_strings.h"

namespace tome::viewer {

// Keys are looked up under Mode::Contents, and movement goes through MoveSelection, which does the
// clamping and scrolling. HandleFilter also calls this when the filter is accepted.
void Viewer::HandleContents(const Key& key) {
    // The header takes one of the bodyRows, so a page is one less. On a two-row screen bodyRows is
    // 1, and the minimum of 1 keeps paging from standing still.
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
            // A step as long as the whole list overshoots from any row; MoveSelection clamps it to
            // the end.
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
                // selected is an index into entries, and the entry there is the chapter's position
                // in the store; the two differ once a filter hides chapters.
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
            // The first press drops the filter and a second returns to the text, if a chapter is
            // loaded.
            if (!filter.empty()) {
                filter.clear();
                Refilter();
            } else if (current != Place::Contents) {
                focus = Focus::Text;
            }
            break;
        case Command::Back:
            GoInHistory(true);
            break;
        default:
            if (!RunSharedCommand(command) && key.code == KeyCode::Char)
                message = L"&: filter the chapters   h: the keys";
            break;
    }
}

// While the filter is typed, every printable key goes into it.
void Viewer::HandleFilter(const Key& key) {
    const long page = std::max(bodyRows - 1, 1);
    switch (CommandFor(Mode::Filter, key)) {
        case Command::Open:
            // Typing ends before the key is handled again as a contents key; the filter itself
            // stays in force.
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

// A chapter passes when its number starts with the typed digits or its name contains the filter in
// any case. "12" and "#12" both accept chapters 12 and 120, but 112 only if its name matches.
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

// Rebuilds entries in store order and keeps the same chapter chosen, not the same row: with
// entries 2, 5, 9 and 5 chosen, a filter leaving 5 and 9 moves selected from 1 to 0. If that
// chapter is gone, the first entry is chosen.
void Viewer::Refilter() {
    const size_t keep = entries.empty() ? Place::Contents : entries[selected];
    entries.clear();
    for (size_t i = 0; i < store.Count(); ++i)
        if (MatchesFilter(i)) entries.push_back(i);
    auto it = std::find(entries.begin(), entries.end(), keep);
    selected = it == entries.end() ? 0 : static_cast<size_t>(it - entries.begin());
    contentsTop = 0;
    // A zero step scrolls down from the top just far enough to show the selection, and resets both
    // indexes when nothing passed.
    MoveSelection(0);
}

// Keeps selected inside entries and on a visible row. Resize and Refilter call it with 0 to
// restore this after the height or the list has changed.
void Viewer::MoveSelection(long delta) {
    if (entries.empty()) {
        selected = contentsTop = 0;
        return;
    }
    // The sum is signed so that a step above the first entry goes negative and is clamped to 0
    // instead of wrapping.
    long at = static_cast<long>(selected) + delta;
    at = std::clamp(at, 0L, static_cast<long>(entries.size()) - 1);
    selected = static_cast<size_t>(at);
    const size_t height = static_cast<size_t>(std::max(bodyRows - 1, 1));
    if (selected < contentsTop) contentsTop = selected;
    // With height 22 and selected 30, contentsTop becomes 9, putting the selection on the last
    // visible row.
    if (selected >= contentsTop + height) contentsTop = selected - height + 1;
}

std::wstring Viewer::ContentsEntry(size_t chapter, int width) {
    const Chapter& info = store.Chapters()[chapter];
    // The last chapter's number sets the column width for every row, so that the names line up.
    const size_t last = store.Count() == 0 ? 0 : store.Chapters().back().number;
    const int numberWidth = std::max<int>(3, static_cast<int>(std::to_wstring(last).size()));
    std::wstring lines;
    // The count comes from the stored information or from a cached text without an error;
    // otherwise the column stays blank.
    if (info.linesStored) {
        lines = std::to_wstring(info.lineCount);
    } else if (auto cached = store.Cached(chapter); cached && cached->error.empty()) {
        lines = std::to_wstring(cached->lines.size());
    }
    std::wstring name = info.number == 0 ? L"(preamble)" : store.Name(chapter);
    std::wstring entry = L" " + RightAligned(std::to_wstring(info.number), numberWidth) + L"  ";
    // The 8 covers a space, six columns for the line count and one spare. At width 38 with
    // three-digit numbers, the prefix takes 6 and the name gets 24.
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
    // With a filter the header reads like (3/10 of 57): third of 10 passing entries, 57 chapters
    // in all.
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
        // The selection stays marked in bold while the text has the focus; padding the entry
        // carries the attribute across the full width.
        if (at == selected) attrs = focused ? AttrReverse : AttrBold;
        screen.Put(r, 0, Padded(entry, width), attrs, width);
    }
}

}  // namespace tome::viewer
