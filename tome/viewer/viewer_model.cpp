// The viewer's state machine and its drawing. Every key leads to one change
// of state; Render then draws the whole screen from that state, so a resize
// or a redraw needs nothing but another Render.
#include "tome/viewer/viewer_model.h"

#include <algorithm>
#include <cwctype>

namespace tome::viewer {

namespace {

// Maps one character to one, so the result has the length of the text and an offset in one holds
// in the other; CompleteChapter counts on this. An underscore becomes a blank, so "Open_File" and
// "open file" both give "open file".
std::wstring Folded(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c == L'_') c = L' ';
    }
    return folded;
}

// An empty text does not count as a number. That keeps an empty string from std::stoul in
// FindChapter, which would throw, and leaves a lone # to be looked up as a name.
bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A span of characters of one line with the attributes it is drawn with.
struct Span {
    // Character offsets in the whole, unwrapped line, end not included; RenderText cuts a span to
    // each row it crosses.
    uint32_t begin, end;
    Attrs attrs;
};

// Needs from <= to, since the difference is unsigned, and from within the line, since substr
// throws past its end.
int ColumnOf(const std::wstring& line, uint32_t from, uint32_t to) {
    return TextWidth(std::wstring_view(line).substr(from, to - from));
}

// Counts display columns, not characters: three characters of which one has width 2 fill 4
// columns, so width 10 adds 6 blanks. A text that is already wider comes back uncut.
std::wstring Padded(std::wstring text, int width) {
    int have = TextWidth(text);
    if (have < width) text.append(static_cast<size_t>(width - have), L' ');
    return text;
}

std::wstring RightAligned(const std::wstring& text, int width) {
    int have = TextWidth(text);
    return have < width ? std::wstring(static_cast<size_t>(width - have), L' ') + text : text;
}

}  // namespace

// The order counts. The names go in with the empty ones included, so a position in the vector is a
// chapter index; Refilter fills the entries; Resize comes last because on a wide screen it loads
// the selected entry.
Viewer::Viewer(ChapterStore& chapters, std::wstring label) : store(chapters), fileLabel(std::move(label)) {
    std::vector<std::wstring> names;
    names.reserve(store.Count());
    for (size_t i = 0; i < store.Count(); ++i)
        names.push_back(store.Name(i));
    references = ReferenceIndex(names, ChapterNameMax);
    Refilter();
    Resize(rows, cols);
}

// --- places and layout ------------------------------------------------------

void Viewer::Resize(int rowCount, int colCount) {
    // The lower bounds leave at least one body row above the status line, so bodyRows never drops
    // below 1 here and its casts to size_t cannot wrap.
    rows = std::max(rowCount, 2);
    cols = std::max(colCount, 10);
    split = cols >= SplitWidth;
    // One column between the panes goes to the rule. The width must be set before LoadChapter and
    // Relayout, which both wrap to it.
    textWidth = split ? cols - ContentsWidth - 1 : cols;
    bodyRows = rows - 1;
    // Beside the contents there is always a chapter to show.
    if (split && current == Place::Contents && !entries.empty()) LoadChapter(entries[selected]);
    // After a LoadChapter just above, the width already agrees and this only clamps the scroll
    // position.
    Relayout();
    // A step of zero keeps the selection but brings contentsTop in line with the new height.
    MoveSelection(0);
}

void Viewer::Relayout() {
    if (!text) return;
    // Wrapping depends on the width alone, so a change of height keeps the rows as they are.
    if (layoutWidth != textWidth) {
        // Must be read from the old layout before it is replaced, because a row number means
        // something else at another width. In a single 200-character word of width-1 characters,
        // offset 160 begins row 2 at 80 columns but row 4 at 40.
        const Place top = TopPlace();
        layout = WrapLines(text->lines, textWidth);
        layoutWidth = textWidth;
        topRow = RowOf(layout, top.line, top.offset);
    }
    ScrollTo(topRow);  // a taller screen may show the end from higher up
}

// Changes current, text, layout, layoutWidth and topRow together, since rows refer to lines of
// text by index and must not outlive it. The search match may stay: it carries its own chapter,
// which is compared with current wherever the match is used.
void Viewer::LoadChapter(size_t chapter) {
    current = chapter;
    text = store.Text(chapter);
    layout = WrapLines(text->lines, textWidth);
    layoutWidth = textWidth;
    topRow = 0;
    // A chosen reference holds a line and offset but is compared without a source chapter, so it
    // would mark a wrong place in the new text.
    chosenReference.reset();
    // The neighbours are what n, p and Space show next.
    std::vector<size_t> ahead;
    // Signed arithmetic lets the step before the first chapter come out as -1 and be dropped: from
    // index 0 only 1 and 2 are asked for.
    for (long step : {1L, -1L, 2L}) {
        long index = static_cast<long>(chapter) + step;
        if (index >= 0 && static_cast<size_t>(index) < store.Count())
            ahead.push_back(static_cast<size_t>(index));
    }
    store.Prefetch(ahead);
}

// The place is a line and character offset rather than a row number, so it still holds after the
// text is wrapped anew. With no rows, line and offset keep their defaults.
Place Viewer::TopPlace() const {
    Place place;
    place.chapter = current;
    if (topRow < layout.size()) {
        place.line = layout[topRow].line;
        place.offset = layout[topRow].begin;
    }
    return place;
}

// Gives the default Place when the contents fill the screen. In the split layout the text stays in
// view, so its place counts even while the contents have the focus.
Place Viewer::Here() const {
    if (current == Place::Contents || (focus == Focus::Contents && !split)) return Place{};
    return TopPlace();
}

// The central step for changing what is on show. Callers pass remember as true for a new jump and
// false when the place came from the history, which has then already been told where the reader
// was.
void Viewer::Show(const Place& place, bool remember) {
    if (remember) {
        const Place here = Here();
        // Runs before LoadChapter, because Here reads current and topRow. Going to the place
        // already on show adds no history entry.
        if (!(here == place)) history.Leave(here);
    }
    // Only the focus changes: current and its text stay loaded, so SwitchPane can return to them.
    // A chapter index past the end of the store also leads here.
    if (place.chapter == Place::Contents || place.chapter >= store.Count()) {
        focus = Focus::Contents;
        return;
    }
    // Within the chapter already loaded, the layout and the chosen reference are kept and only the
    // scroll position moves.
    if (place.chapter != current || !text) LoadChapter(place.chapter);
    focus = Focus::Text;
    ScrollTo(RowOf(layout, place.line, place.offset));
    // The contents follow the chapter on show when it passes the filter.
    auto it = std::find(entries.begin(), entries.end(), current);
    // If the filter hides the chapter, the selection stays where it was.
    if (it != entries.end()) {
        selected = static_cast<size_t>(it - entries.begin());
        MoveSelection(0);
    }
    // An unreadable chapter still becomes the current one, so stepping to the next or previous
    // chapter goes on from it.
    if (!text->error.empty()) {
        message = L"Chapter " + std::to_wstring(store.Chapters()[current].number) + L" cannot be shown: " +
                  DecodeText(text->error, Encoding::Auto);
    }
}

void Viewer::Open(size_t chapter) {
    Show(Place{chapter, 0, 0}, true);
}

// The highest top row that still fills the screen: 100 rows on a body of 24 give 76, and a text
// that fits gives 0. The comparison comes first because the subtraction is unsigned.
size_t Viewer::MaxTop() const {
    const size_t height = static_cast<size_t>(bodyRows);
    return layout.size() > height ? layout.size() - height : 0;
}

// The clamp keeps topRow below layout.size() whenever the layout has rows. VisibleReferences and
// RenderStatus index layout[topRow] relying on that.
void Viewer::ScrollTo(size_t row) {
    topRow = std::min(row, MaxTop());
}

// Works in signed numbers so that going up past the start is seen: row 3 moved by -10 is -7 and
// becomes 0.
void Viewer::ScrollBy(long delta) {
    long row = static_cast<long>(topRow) + delta;
    ScrollTo(row < 0 ? 0 : static_cast<size_t>(row));
}

void Viewer::NextChapter(int direction) {
    if (store.Count() == 0) return;
    if (current == Place::Contents) {
        Show(Place{entries.empty() ? 0 : entries[selected], 0, 0}, true);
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
    // Each step is remembered, so Back retraces chapters visited this way too.
    Show(Place{direction > 0 ? current + 1 : current - 1, 0, 0}, true);
}

// --- keys --------------------------------------------------------------------

bool Viewer::Handle(const Key& key) {
    // A message lasts until the next key. It is cleared before the handlers run, so that whatever
    // they set is what Render shows.
    message.clear();
    // Returns before the handlers, as otherwise a resize would count as the "any key" that closes
    // the help screen. The new size itself is applied by Resize.
    if (key.code == KeyCode::Resize) return !quitting;
    // An open prompt takes the keys first, then the help screen, then the pane in focus. Focus on
    // the text without a loaded chapter falls through to the contents, so HandleText can rely on
    // having a current chapter.
    if (prompt != Prompt::None) {
        HandlePrompt(key);
    } else if (showingHelp) {
        HandleHelp(key);
    } else if (focus == Focus::Text && current != Place::Contents) {
        HandleText(key);
    } else {
        HandleContents(key);
    }
    return !quitting;
}

void Viewer::HandleText(const Key& key) {
    const long page = std::max(bodyRows, 1);
    if (key.code == KeyCode::WheelDown || key.code == KeyCode::WheelUp) {
        ScrollBy(key.code == KeyCode::WheelDown ? WheelRows : -WheelRows);
        return;
    }
    switch (TextCommand(key)) {
        case Command::LineDown:
            ScrollBy(1);
            break;
        case Command::LineUp:
            ScrollBy(-1);
            break;
        case Command::PageDown:
            ScrollBy(page);
            break;
        case Command::PageUp:
            ScrollBy(-page);
            break;
        case Command::HalfDown:
            // The minimum of 1 matters on a body of one row, where half a page would round to 0
            // and the key would do nothing.
            ScrollBy(std::max(page / 2, 1L));
            break;
        case Command::HalfUp:
            ScrollBy(-std::max(page / 2, 1L));
            break;
        case Command::PageOrNextChapter:
            // A chapter that fits on the screen has MaxTop() 0, so Space leaves it at once.
            if (topRow >= MaxTop()) {
                NextChapter(1);
            } else {
                ScrollBy(page);
            }
            break;
        case Command::Top:
            ScrollTo(0);
            break;
        case Command::Bottom:
            ScrollTo(MaxTop());
            break;
        case Command::NextChapter:
            NextChapter(1);
            break;
        case Command::PreviousChapter:
            NextChapter(-1);
            break;
        case Command::NextOrRepeat:
            if (search) {
                RunSearch(searchBackward, true);
            } else {
                NextChapter(1);
            }
            break;
        case Command::RepeatReverse:
            if (search) {
                // Turns the direction for this one run only. RunSearch leaves searchBackward alone
                // on a repeat, so the next n goes the original way again.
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
            // The pattern, the match and the chosen reference go together, so Render no longer
            // highlights any of them as such.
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
            // The row is tested against the screen as it is now, since scrolling does not drop the
            // choice. If it has scrolled away, Enter moves down a row instead of jumping to a
            // chapter whose name is out of sight.
            if (chosenReference && row >= topRow && row < topRow + static_cast<size_t>(bodyRows)) {
                Show(Place{chosenReference->chapter, 0, 0}, true);
            } else {
                chosenReference.reset();
                ScrollBy(1);
            }
            break;
        }
        case Command::Back:
        case Command::Forward: {
            const bool back = TextCommand(key) == Command::Back;
            // The history receives the present place along with the request, which is why Show is
            // told not to remember it a second time.
            std::optional<Place> there = back ? history.Back(Here()) : history.Forward(Here());
            if (there) {
                Show(*there, false);
            } else {
                message = back ? L"Nothing to go back to" : L"Nothing to go forward to";
            }
            break;
        }
        case Command::Contents:
            // Only when the contents replace the text does the reader leave a place; in the split
            // layout the text remains beside them.
            if (!split) history.Leave(Here());
            focus = Focus::Contents;
            break;
        case Command::JumpToChapter:
            StartPrompt(Prompt::Chapter);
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

void Viewer::HandleContents(const Key& key) {
    // One row less than the body, because the header of the contents takes row 0.
    const long page = std::max(bodyRows - 1, 1);
    const Command command = ContentsCommand(key, filter.empty());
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
            // A step as long as the whole list reaches the first entry from anywhere, as
            // MoveSelection clamps it.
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
                Show(Place{entries[selected], 0, 0}, true);
            }
            break;
        case Command::SwitchPane:
            if (current != Place::Contents) focus = Focus::Text;
            break;
        case Command::FilterErase:
            if (!filter.empty()) {
                filter.pop_back();
                Refilter();
            }
            break;
        case Command::ClearSearch:
            // Works in two stages: the first press empties the filter, and with no filter left the
            // next one returns to the text, if a chapter is loaded.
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
            // Keys that ContentsCommand gives no meaning end up here. Typing a printable one
            // narrows the list at once, with no prompt to open.
            if (key.code == KeyCode::Char && key.ch >= L' ') {
                filter.push_back(key.ch);
                Refilter();
            }
            break;
    }
}

void Viewer::HandleHelp(const Key& key) {
    const size_t lines = HelpLines().size();
    const size_t height = static_cast<size_t>(bodyRows);
    // Help lines are not wrapped, so a line is a row and the last top row follows from the line
    // count alone.
    const size_t maxTop = lines > height ? lines - height : 0;
    switch (key.code) {
        case KeyCode::Down:
        case KeyCode::WheelDown:
            helpTop = std::min(helpTop + 1, maxTop);
            return;
        case KeyCode::Up:
        case KeyCode::WheelUp:
            helpTop = helpTop > 0 ? helpTop - 1 : 0;
            return;
        case KeyCode::PageDown:
            helpTop = std::min(helpTop + height, maxTop);
            return;
        case KeyCode::PageUp:
            // Compared before subtracting, since both are unsigned and a short step up would
            // otherwise wrap to a huge row.
            helpTop = helpTop > height ? helpTop - height : 0;
            return;
        case KeyCode::Char:
            // Space pages only while there is more to see; on the last page it falls through and
            // closes the help like other keys.
            if (key.ch == L' ' && helpTop < maxTop) {
                helpTop = std::min(helpTop + height, maxTop);
                return;
            }
            break;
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
}

void Viewer::HandlePrompt(const Key& key) {
    switch (key.code) {
        case KeyCode::Enter: {
            // The kind is saved and the prompt closed before anything acts on the text, so every
            // way out of this case leaves the prompt shut.
            const Prompt kind = prompt;
            prompt = Prompt::None;
            promptHint.clear();
            // Enter on an empty prompt acts as a cancel: an earlier search and its match stay in
            // force.
            if (promptText.empty()) return;
            if (kind == Prompt::Chapter) {
                std::wstring why;
                if (std::optional<size_t> chapter = FindChapter(promptText, why)) {
                    Show(Place{*chapter, 0, 0}, true);
                } else {
                    message = why;
                }
                return;
            }
            search = MakePattern(promptText);
            // Without this the new pattern would be searched from the old pattern's match instead
            // of from the top of the screen.
            match.reset();
            RunSearch(kind == Prompt::SearchBackward, false);
            return;
        }
        case KeyCode::Escape:
            prompt = Prompt::None;
            return;
        case KeyCode::Control:
            if (key.ch == L'G') prompt = Prompt::None;
            if (key.ch == L'U') promptText.clear();
            return;
        case KeyCode::Backspace:
            // Backspace with nothing left to erase closes the prompt.
            if (promptText.empty()) {
                prompt = Prompt::None;
            } else {
                promptText.pop_back();
            }
            return;
        case KeyCode::Tab:
            if (prompt == Prompt::Chapter) CompleteChapter();
            return;
        case KeyCode::Char:
            if (key.ch >= L' ') promptText.push_back(key.ch);
            return;
        default:
            return;
    }
}

// The search starts at the top of the screen, or just past the match on show
// (before it, backward), so that n steps from match to match.
void Viewer::RunSearch(bool backward, bool repeat) {
    // Only a fresh search sets the direction that n follows; on a repeat the argument may be the
    // reverse of it and must not be stored.
    searchBackward = repeat ? searchBackward : backward;
    TextPlace from;
    // A match in another chapter is ignored, so after moving elsewhere the search goes on from
    // what is on show.
    if (match && match->chapter == current) {
        from = *match;
        // For a match at offset 12 the forward search begins at 13. Backward, the offset stays 12,
        // because FindBackward already looks only at starts before the one it is given.
        if (!backward) ++from.offset;
    } else if (current != Place::Contents && !(focus == Focus::Contents && !split)) {
        const Place top = TopPlace();
        from = {current, top.line, top.offset};
    } else {
        // With only the contents on show, the search takes the selected entry as its starting
        // chapter.
        from = {entries.empty() ? 0 : entries[selected], 0, 0};
    }
    SearchResult result = SearchChapters(*search, store.Count(), from, backward,
                                         [this](size_t chapter) { return store.Text(chapter); });
    std::wstring unreadable;
    if (result.unreadable > 0)
        unreadable = L" (" + std::to_wstring(result.unreadable) + L" chapters could not be read)";
    if (!result.found) {
        message = L"Pattern not found: " + search->text + unreadable;
        return;
    }
    const TextPlace hit = result.place;
    // The chapter must be loaded before RowOf below, which needs the layout of the chapter that
    // holds the hit. Moving between matches in the text already in focus skips this and so adds
    // nothing to the history.
    if (hit.chapter != current || focus != Focus::Text) {
        Show(Place{hit.chapter, 0, 0}, true);
    }
    match = hit;
    const size_t row = RowOf(layout, hit.line, hit.offset);
    // A match already on the screen is only highlighted; the text does not jump.
    if (row < topRow || row >= topRow + static_cast<size_t>(bodyRows)) ScrollTo(row);
    if (result.wrapped)
        message = backward ? L"Search wrapped around the start" : L"Search wrapped around the end";
    // Appended, so that a notice about wrapping is kept.
    message += unreadable;
}

// Resolves what was typed at the chapter prompt: a number with or without #, otherwise a name.
// Gives a chapter only when exactly one fits; in the other cases the reason is put in why. A query
// of digits alone is not tried as a name.
std::optional<size_t> Viewer::FindChapter(const std::wstring& query, std::wstring& why) const {
    const std::vector<Chapter>& chapters = store.Chapters();
    std::wstring_view number = query;
    if (!number.empty() && number.front() == L'#') number.remove_prefix(1);
    if (AllDigits(number)) {
        // Nine digits at most are converted: 999999999 fits an unsigned long of 32 bits, so
        // std::stoul cannot throw for being out of range. Longer numbers are reported as not
        // found.
        if (number.size() <= 9) {
            const unsigned long wanted = std::stoul(std::wstring(number));
            for (size_t i = 0; i < chapters.size(); ++i)
                if (chapters[i].number == wanted) return i;
        }
        why = L"No chapter " + query;
        return std::nullopt;
    }
    const std::wstring folded = Folded(query);
    std::vector<size_t> found;
    // From strict to loose: the exact name, then the folded name, then a folded prefix. The loop
    // ends at the first stage that finds something, so "Open" picks a chapter of that name even if
    // "Open_File" exists.
    for (int stage = 0; stage < 3 && found.empty(); ++stage) {
        for (size_t i = 0; i < chapters.size(); ++i) {
            const std::wstring& name = store.Name(i);
            // Chapters without a name can be reached by number only.
            if (name.empty()) continue;
            const bool hit = stage == 0   ? name == query
                             : stage == 1 ? Folded(name) == folded
                                          : Folded(name).compare(0, folded.size(), folded) == 0;
            if (hit) found.push_back(i);
        }
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        why = L"No chapter named " + query;
        return std::nullopt;
    }
    // The numbers tell apart chapters of the same name.
    why = L"'" + query + L"' matches " + std::to_wstring(found.size()) + L" chapters:";
    // Lists at most eight numbers, any of which can be typed at the prompt to settle the choice.
    for (size_t i = 0; i < found.size() && i < 8; ++i)
        why += L" #" + std::to_wstring(chapters[found[i]].number);
    if (found.size() > 8) why += L" ...";
    return std::nullopt;
}

// Extends the typed text as far as the names that begin with it agree, comparing folded. Unlike
// FindChapter it looks at names only, so a number is not completed as one.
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
    // Each candidate shortens the prefix to the part it shares. With "Open_File" and "open_list"
    // the first five characters agree when folded, and the prompt becomes "Open_".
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
            // Stops once the hint is longer than the screen is wide, as further names could not be
            // seen.
            if (promptHint.size() > static_cast<size_t>(cols)) break;
            if (std::find(names.begin(), names.end(), store.Name(i)) != names.end()) continue;
            names.push_back(store.Name(i));
            promptHint += (promptHint.empty() ? L"" : L" ") + store.Name(i);
        }
        // The count is of matching chapters, so it can exceed the number of names listed when some
        // share a name.
        promptHint = L"[" + std::to_wstring(found.size()) + L": " + promptHint + L"]";
    }
}

// --- references --------------------------------------------------------------

std::vector<Reference> Viewer::VisibleReferences() const {
    std::vector<Reference> found;
    if (!text || layout.empty()) return found;
    // One past the last visible row; the layout may end before the screen does.
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    const Row& first = layout[topRow];
    // Whole lines are searched, not rows, so a name that wrapping has split over two rows can
    // still be found. That also brings in names from the hidden parts of the first and last line,
    // which are removed below.
    for (uint32_t l = first.line; l <= layout[last - 1].line; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    // Only those that begin on the screen.
    std::erase_if(found, [&](const Reference& r) {
        const size_t row = RowOf(layout, r.line, r.begin);
        return row < topRow || row >= last;
    });
    return found;
}

// Chooses by position in the text rather than by an index into found, because the list is built
// anew for each key and changes as the text scrolls.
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
    // Remembers the chapter, not the position, since the same chapter may sit elsewhere in the new
    // list. If the filter removes it, the first entry is selected.
    const size_t keep = entries.empty() ? Place::Contents : entries[selected];
    entries.clear();
    for (size_t i = 0; i < store.Count(); ++i)
        if (MatchesFilter(i)) entries.push_back(i);
    auto it = std::find(entries.begin(), entries.end(), keep);
    selected = it == entries.end() ? 0 : static_cast<size_t>(it - entries.begin());
    // MoveSelection scrolls down again from the top as far as the selection needs.
    contentsTop = 0;
    MoveSelection(0);
}

// Clamps the selection to the list and scrolls just enough to show it. A delta of 0 is used to
// restore both after the list, the selection or the screen size has changed.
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
    // Puts the selection on the last visible line: with a height of 20 and entry 25 selected, the
    // list starts at entry 6 and ends at 25.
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
    // Wide enough for the number of the last chapter in the store and at least 3, so the numbers
    // stay aligned whatever the filter shows.
    const int numberWidth = std::max<int>(3, static_cast<int>(std::to_wstring(last).size()));
    std::wstring lines;
    // The stored count is preferred. Otherwise the count comes from text that Cached already has,
    // and the column stays blank when there is none or it holds an error.
    if (info.linesStored) {
        lines = std::to_wstring(info.lineCount);
    } else if (auto cached = store.Cached(chapter); cached && cached->error.empty()) {
        lines = std::to_wstring(cached->lines.size());
    }
    std::wstring name = info.number == 0 ? L"(preamble)" : store.Name(chapter);
    std::wstring entry = L" " + RightAligned(std::to_wstring(info.number), numberWidth) + L"  ";
    // The 8 columns are the blank and six digits of the line count, plus one left free at the
    // edge. At width 40 with three-digit numbers the entry begins with 6 columns, which leaves up
    // to 26 for the name.
    const int nameWidth = std::max(width - TextWidth(entry) - 8, 4);
    entry += Padded(name, std::min<int>(nameWidth, static_cast<int>(ChapterNameMax)));
    entry += L" " + RightAligned(lines, 6);
    return entry;
}

void Viewer::RenderContents(Screen& screen, int width) {
    const bool focused = focus == Focus::Contents;
    std::wstring header = filter.empty() ? L" Contents" : L" Filter: " + filter;
    header +=
        L"  (" + std::to_wstring(entries.empty() ? 0 : selected + 1) + L"/" + std::to_wstring(entries.size());
    if (!filter.empty()) header += L" of " + std::to_wstring(store.Count());
    header += L")";
    screen.Put(0, 0, header, AttrBold, width);
    // The cursor goes to the end of the filter only while typed keys would reach it, and not while
    // a prompt is open and places it itself.
    if (focused && prompt == Prompt::None && !showingHelp && !filter.empty()) {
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
        // The selection stays visible in bold when the text has the focus, so it can be told from
        // the pane that takes the keys.
        if (at == selected) attrs = focused ? AttrReverse : AttrBold;
        // Padded to the full width so that the reversed bar runs across the whole pane.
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
    // The attributes of the visible lines: search matches and references.
    const uint32_t firstLine = layout[topRow].line, lastLine = layout[last - 1].line;
    // One list per visible line, indexed from firstLine. Spans are gathered by line because a
    // wrapped line may cross several rows.
    std::vector<std::vector<Span>> spans(lastLine - firstLine + 1);
    std::vector<Reference> found;
    for (uint32_t l = firstLine; l <= lastLine; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    for (const Reference& r : found) {
        const bool chosen =
            chosenReference && chosenReference->line == r.line && chosenReference->begin == r.begin;
        spans[r.line - firstLine].push_back({r.begin, r.end, chosen ? AttrReverse : AttrUnderline});
    }
    if (search) {
        for (uint32_t l = firstLine; l <= lastLine; ++l) {
            const std::wstring& line = text->lines[l];
            // Goes on past the end of each match, so highlights do not overlap: "aa" in "aaaa" is
            // marked at 0 and 2.
            for (size_t at = FindForward(*search, line, 0); at != std::wstring::npos;
                 at = FindForward(*search, line, at + std::max<size_t>(search->text.size(), 1))) {
                const bool shown =
                    match && match->chapter == current && match->line == l && match->offset == at;
                spans[l - firstLine].push_back(
                    {static_cast<uint32_t>(at), static_cast<uint32_t>(at + search->text.size()),
                     static_cast<Attrs>(shown ? AttrReverse | AttrBold : AttrReverse)});
            }
        }
    }
    for (size_t i = topRow; i < last; ++i) {
        const int r = static_cast<int>(i - topRow);
        const Row& row = layout[i];
        const std::wstring& line = text->lines[row.line];
        const Attrs base = row.line == 0 && text->heading ? AttrBold : 0;
        screen.Put(r, left, std::wstring_view(line).substr(row.begin, row.end - row.begin), base, limit);
        for (const Span& span : spans[row.line - firstLine]) {
            // Cuts the span to this row. A match at 75 to 85 in a line broken at 80 is painted as
            // 75 to 80 on one row and 80 to 85 on the next. The offsets are then turned into
            // columns, which differ from them where characters are wide or combining.
            const uint32_t from = std::max(span.begin, row.begin), to = std::min(span.end, row.end);
            if (from >= to) continue;
            screen.Paint(r, left + ColumnOf(line, row.begin, from), left + ColumnOf(line, row.begin, to),
                         span.attrs);
        }
    }
}

void Viewer::RenderHelp(Screen& screen) {
    const std::vector<std::wstring>& lines = HelpLines();
    for (int r = 0; r < bodyRows; ++r) {
        const size_t at = helpTop + static_cast<size_t>(r);
        if (at >= lines.size()) break;
        // The first line and any line that does not begin with a blank count as titles.
        const bool title = at == 0 || (!lines[at].empty() && lines[at][0] != L' ');
        screen.Put(r, 1, lines[at], title ? AttrBold : 0, cols);
    }
}

void Viewer::RenderStatus(Screen& screen) {
    const int row = rows - 1;
    if (prompt != Prompt::None) {
        const std::wstring label = prompt == Prompt::SearchForward ? L"/"
                                   : prompt == Prompt::SearchBackward
                                       ? L"?"
                                       : L"Chapter (name or #number, Tab completes): ";
        const int col = screen.Put(row, 0, label + promptText, 0, cols);
        screen.cursorRow = row;
        screen.cursorCol = std::min(col, cols - 1);
        // The hint from Tab follows the typed text after a gap of two columns.
        if (!promptHint.empty()) screen.Put(row, col + 2, promptHint, 0, cols);
        return;
    }
    screen.Paint(row, 0, cols, AttrReverse);
    // Left: the file and the chapter, or a message in their place; right:
    // the position (and the chapter, while a message hides it).
    std::wstring left, right, chapter;
    // In the split layout the chapter is named even while the contents have the focus, because it
    // is still in view.
    const bool onText = !showingHelp && current != Place::Contents && (focus == Focus::Text || split);
    if (onText) {
        chapter = L"#" + std::to_wstring(store.Chapters()[current].number);
        if (!store.Name(current).empty()) chapter += L" " + store.Name(current);
    }
    if (showingHelp) {
        left = L" Help: the keys of the viewer";
        right = L"any key leaves ";
    } else if (onText && focus == Focus::Text && text && text->error.empty()) {
        const size_t lines = text->lines.size();
        const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
        const uint32_t top = layout.empty() ? 0 : layout[topRow].line + 1;
        const uint32_t bottom = last == 0 ? 0 : layout[last - 1].line + 1;
        right =
            L"lines " + std::to_wstring(top) + L"-" + std::to_wstring(bottom) + L"/" + std::to_wstring(lines);
        right += last >= layout.size()
                     ? L"  (end) "
                     : L"  " + std::to_wstring(bottom * 100 / std::max<size_t>(lines, 1)) + L"% ";
    } else {
        right = L"h: help  q: quit ";
    }
    std::wstring shown = message;
    // Messages are cleared with each key, so the reason a chapter cannot be shown is taken from
    // the text again and stays for as long as the chapter does.
    if (shown.empty() && onText && text && !text->error.empty())
        shown = DecodeText(text->error, Encoding::Auto);
    if (!showingHelp) {
        if (shown.empty()) {
            left = L" " + fileLabel + (chapter.empty() ? L"" : L"  " + chapter);
        } else {
            left = L" " + shown;
            if (!chapter.empty()) right = chapter + L"  " + right;
        }
    }
    const int col = screen.Put(row, 0, left, AttrReverse | (shown.empty() ? 0 : AttrBold), cols);
    const int rightWidth = TextWidth(right);
    // The right part is left out unless two columns or more separate it from the left one, so a
    // long message is not overwritten.
    if (col + 2 + rightWidth <= cols) screen.Put(row, cols - rightWidth, right, AttrReverse, cols);
}

}  // namespace tome::viewer
