// The status line: the file, the chapter and the position, shortened to
// fit; a message in their place; a prompt with its cursor; and the full
// position that = reports.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

namespace {

// Takes a number already in the form to be shown, so callers must test for UnknownLine before
// adding one to it.
std::wstring Number(uint64_t n) {
    return n == DisplayText::UnknownLine ? L"?" : std::to_wstring(n);
}

}  // namespace

// The status line. When it is too narrow for all its parts they shorten in
// this order: the file name goes, then the chapter's name (its number
// stays), then the position loses its word and its total, and last only the
// percent is left. A message keeps the left; the rest shortens the same way.
void Viewer::RenderStatus(Screen& screen) {
    const int row = rows - 1;
    // An open prompt takes the whole line; a message set meanwhile stays in its field and is not
    // drawn here.
    if (prompt != Prompt::None) {
        RenderPrompt(screen);
        return;
    }
    screen.Paint(row, 0, cols, AttrReverse);
    // In a split screen the chapter beside the contents is still named while the contents have the
    // focus.
    const bool onText = !showingHelp && current != Place::Contents && (focus == Focus::Text || split);
    std::wstring number, name;
    if (onText) {
        number = L"#" + std::to_wstring(store.Chapters()[current].number);
        if (!store.Name(current).empty()) name = L" " + store.Name(current);
    }
    const std::vector<std::wstring> positions = StatusPositions(onText);
    // What stands on the left, by rank: a message, then the error of the chapter, then the count
    // being typed. If all are empty, StatusTries names the file and chapter.
    std::wstring shown = message;
    if (shown.empty() && onText && text && !text->error.empty())
        shown = DecodeText(text->error, Encoding::Auto);
    if (shown.empty() && !count.empty()) shown = L"count " + count;
    const std::vector<std::pair<std::wstring, std::wstring>> tries =
        StatusTries(shown, number, name, positions);
    // The last try is the fallback when none fits. StatusTries adds at least one try in each
    // branch, so back() has an element.
    std::pair<std::wstring, std::wstring> chosen = tries.back();
    for (const auto& t : tries) {
        // A right part needs two blank columns before it: with 80 columns, a left part of 50
        // leaves room for 28, and one of 29 makes the loop go on.
        if (TextWidth(t.first) + (t.second.empty() ? 0 : 2 + TextWidth(t.second)) <= cols) {
            chosen = t;
            break;
        }
    }
    const Attrs leftAttrs = AttrReverse | (shown.empty() || showingHelp ? 0 : AttrBold);
    const int col = screen.Put(row, 0, chosen.first, leftAttrs, cols);
    const int rightWidth = TextWidth(chosen.second);
    // The fallback can still be too wide; then the left part is drawn up to the edge and the right
    // part is left out.
    if (!chosen.second.empty() && col + 2 + rightWidth <= cols)
        screen.Put(row, cols - rightWidth, chosen.second, AttrReverse, cols);
}

void Viewer::RenderPrompt(Screen& screen) {
    const int row = rows - 1;
    const std::wstring regular = promptRegular ? L"regex" : L"";
    const std::wstring label = prompt == Prompt::SearchForward    ? regular + L"/"
                               : prompt == Prompt::SearchBackward ? regular + L"?"
                               : prompt == Prompt::Pipe           ? L"| "
                               : prompt == Prompt::LineFilter ? regular + L"& (lines that match; empty: all) "
                                                              : L"Chapter (name or #number, Tab completes): ";
    // The prompt scrolls: the end of what is typed stays in view, with
    // the cursor after it.
    std::wstring shown = label + promptText;
    // One column is held back so that the cursor has a place after the last character.
    const int room = std::max(cols - 1, 1);
    if (TextWidth(shown) > room) {
        std::wstring_view tail = shown;
        // Characters go one at a time because their widths can differ. With 40 columns room is 39:
        // the tail is cut to at most 38, the "<" makes 39, and the cursor stands in the last
        // column.
        while (!tail.empty() && TextWidth(tail) > room - 1)
            tail.remove_prefix(1);
        shown = L"<" + std::wstring(tail);
    }
    const int col = screen.Put(row, 0, shown, 0, cols);
    screen.cursorRow = row;
    screen.cursorCol = std::min(col, cols - 1);
    // The hint gets only what is left of the line and is cut at the edge, so it does not push the
    // typed text away.
    if (!promptHint.empty()) screen.Put(row, col + 2, promptHint, 0, cols);
}

// The right part of the status line, longest form first.
std::vector<std::wstring> Viewer::StatusPositions(bool onText) const {
    // TextPositions uses text without checking it, so this condition must keep out a chapter that
    // is missing or has an error.
    const bool textFocused = onText && focus == Focus::Text && text && text->error.empty();
    // The order of the cases is their rank: a running search shows its progress and its stop key
    // even over help or the text.
    if (searching) {
        return {L"searching " + std::to_wstring(searching->Percent()) + L"%  Esc: stop ",
                std::to_wstring(searching->Percent()) + L"% Esc "};
    } else if (showingHelp) {
        return {L"Space: more  b: back up  q: leave ", L"Space q "};
    } else if (textFocused) {
        return TextPositions();
    } else if (filtering) {
        return {L"Enter: open  Esc: clear  Up Down: choose ", L"Enter Esc "};
    } else if (focus == Focus::Contents || !onText) {
        return {L"&: filter  c: chapter  /: search  h: help  q: quit ", L"&: filter  h: help  q: quit ",
                L"h: help  q: quit ", L"h q "};
    }
    // Reached, for example, when the chapter in focus cannot be shown: it has no position to
    // report, so general keys stand there.
    return {L"h: help  q: quit ", L"h q "};
}

// The lines on the screen, of how many, and how far into the chapter its
// bottom is: longest form first.
std::vector<std::wstring> Viewer::TextPositions() const {
    // last is one past the bottom row. A filter that matches nothing leaves the layout empty, and
    // the lines then read "0-0".
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    const uint32_t topLine = layout.empty() ? 0 : layout[topRow].line;
    const uint32_t bottomLine = last == 0 ? 0 : layout[last - 1].line;
    const uint64_t top = layout.empty() ? 0 : LineNumber(topLine);
    const uint64_t bottom = last == 0 ? 0 : LineNumber(bottomLine);
    const std::optional<uint64_t> total = TotalLines();
    // Both are needed: the last row of the window can be on the screen while the chapter goes on
    // beyond the window.
    const bool end = text->AtEnd() && last >= layout.size();
    uint64_t percent = 100;
    if (!end) {
        if (text->Whole()) {
            // In a whole chapter the percent goes by lines: with bottom at 39 of 200 lines, 40 *
            // 100 / 200 gives 20. The maximum with 1 avoids dividing by zero.
            percent = (bottom + 1) * 100 / std::max<uint64_t>(text->lines.size(), 1);
        } else {
            // With only a window held, the percent goes by bytes, since line numbers may be
            // unknown: a next line that starts at byte 300000 of 1200000 gives 25.
            percent = text->LineStart(bottomLine + 1) * 100 / std::max<uint64_t>(text->chapterBytes, 1);
        }
    }
    const std::wstring lines =
        (layout.empty() ? L"0" : (top == DisplayText::UnknownLine ? L"?" : std::to_wstring(top + 1))) + L"-" +
        (last == 0 ? L"0" : (bottom == DisplayText::UnknownLine ? L"?" : std::to_wstring(bottom + 1)));
    const std::wstring tail = end ? L"(end) " : std::to_wstring(percent) + L"% ";
    const std::wstring totalText = total ? L"/" + std::to_wstring(*total) : L"";
    const std::wstring filtered = lineFilter ? L"&" + lineFilter->text + L"  " : L"";
    return {filtered + L"lines " + lines + totalText + L"  " + tail, lines + totalText + L" " + tail,
            lines + L" " + tail, tail};
}

// The left and right parts to try, in the order they give way.
std::vector<std::pair<std::wstring, std::wstring>> Viewer::StatusTries(
    const std::wstring& shown, const std::wstring& number, const std::wstring& name,
    const std::vector<std::wstring>& positions) const {
    // RenderStatus takes the first try that fits, so the order of the pushes alone decides what
    // gives way first.
    std::vector<std::pair<std::wstring, std::wstring>> tries;
    if (showingHelp) {
        // The long title is tried with every form of the keys before the title itself is
        // shortened.
        for (const std::wstring& p : positions)
            tries.push_back({L" Help: the keys of the viewer", p});
        for (const std::wstring& p : positions)
            tries.push_back({L" Help", p});
    } else if (shown.empty()) {
        const std::wstring chapter = number + name;
        // The left side shrinks first, with the longest position kept: for a file a.txt and
        // chapter #12 Intro it goes from both, to the chapter alone, to "#12". Without a chapter
        // name or number the file label is tried again in the second step.
        for (const std::wstring& left : {L" " + fileLabel + (chapter.empty() ? L"" : L"  " + chapter),
                                         chapter.empty() ? L" " + fileLabel : L" " + chapter, L" " + number})
            tries.push_back({left, positions.front()});
        // Now the number stays and the position shrinks; the first of these repeats the try before
        // it, which does no harm as it did not fit either.
        for (const std::wstring& p : positions)
            tries.push_back({L" " + number, p});
        tries.push_back({L"", positions.back()});
    } else {
        // The message itself is not shortened in any try. For each form of the position the
        // chapter's name goes first and then its number, before a shorter position is tried.
        for (const std::wstring& p : positions) {
            if (!number.empty()) tries.push_back({L" " + shown, number + name + L"  " + p});
            if (!number.empty()) tries.push_back({L" " + shown, number + L"  " + p});
            tries.push_back({L" " + shown, p});
        }
        // When no position fits beside the message, the message stands alone.
        tries.push_back({L" " + shown, L""});
    }
    return tries;
}

// Builds one long text from whatever is known: without text only the file, and with an error or no
// rows only the file and chapter. A chapter of zero bytes counts as 100%.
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
    // The range ends where the next line starts, so the bottom line counts in full even when some
    // of its rows are below the screen.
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

}  // namespace tome::viewer
