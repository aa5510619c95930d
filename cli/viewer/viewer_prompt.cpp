// The prompts of the status line (search, chapter by name, pipe, line
// filter): their editing keys and history, what Enter runs, and the
// completion of chapter names with Tab.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

#include "cli/text/text_encoding.h"
#include "cli/viewer/viewer_strings.h"

namespace tome::viewer {

// The history position starts one past the newest entry, so the first PromptOlder gives the
// newest. promptRegular is not touched, so the choice of regex carries over from the prompt
// before.
void Viewer::StartPrompt(Prompt kind) {
    prompt = kind;
    promptText.clear();
    promptHint.clear();
    historyAt = (kind == Prompt::Chapter ? chapterHistory
                 : kind == Prompt::Pipe  ? pipeHistory
                                         : searchHistory)
                    .size();
}

// A key bound in prompt mode acts and returns; a key without a case here falls through and is
// typed. The line filter recalls from the search history, though RunPrompt adds no filter to it.
void Viewer::HandlePrompt(const Key& key) {
    std::vector<std::wstring>& past = prompt == Prompt::Chapter ? chapterHistory
                                      : prompt == Prompt::Pipe  ? pipeHistory
                                                                : searchHistory;
    switch (CommandFor(Mode::Prompt, key)) {
        case Command::PromptRun:
            RunPrompt(past);
            return;
        case Command::PromptCancel:
            prompt = Prompt::None;
            return;
        case Command::PromptClear:
            promptText.clear();
            return;
        case Command::PromptErase:
            // Erasing in an empty prompt closes it, so repeated erasing ends by leaving the
            // prompt.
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
            // Only the searches and the line filter take expressions; a chapter name and a pipe
            // command are plain text.
            if (prompt != Prompt::Chapter && prompt != Prompt::Pipe) promptRegular = !promptRegular;
            return;
        case Command::PromptOlder:
            // The recalled entry replaces what was typed, which is not kept for coming back to.
            if (historyAt > 0) promptText = past[--historyAt];
            return;
        case Command::PromptNewer:
            // Stepping past the newest entry empties the prompt: with two entries and historyAt at
            // 1, it becomes 2 and the text is cleared.
            if (historyAt < past.size()) ++historyAt;
            promptText = historyAt < past.size() ? past[historyAt] : L"";
            return;
        default:
            break;
    }
    if (key.code == KeyCode::Char && key.ch >= L' ') promptText.push_back(key.ch);
}

// Enter: what was typed goes into the prompt's history (but a line filter)
// and is run.
void Viewer::RunPrompt(std::vector<std::wstring>& past) {
    const Prompt kind = prompt;
    // The prompt closes before anything runs, because RenderStatus draws an open prompt instead of
    // a message; kind keeps which one it was.
    prompt = Prompt::None;
    promptHint.clear();
    // This comes before the check for empty text, since an empty filter has a meaning of its own:
    // it removes the filter.
    if (kind == Prompt::LineFilter) {
        ApplyLineFilter();
        return;
    }
    if (promptText.empty()) return;
    // A repeated entry moves to the end instead of standing twice: after a, b, a the history holds
    // b, a.
    std::erase(past, promptText);
    past.push_back(promptText);
    if (kind == Prompt::Pipe) {
        // The command is only recorded in external here, not run. RunTextCommand opens this prompt
        // after checking that there is text to pipe, which the use of text below relies on.
        const std::string command = ConvertText(Utf8FromWide(promptText), Encoding::Utf8, LocaleCodeset());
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
        // An expression that does not parse returns before search is replaced, so the former
        // search and its match stay usable.
        std::optional<SearchPattern> expression = MakeExpression(promptText, why);
        if (!expression) {
            message = why;
            return;
        }
        search = std::move(*expression);
    } else {
        search = MakePattern(promptText);
    }
    // The old match belongs to the old pattern; if it stayed, RunSearch would start from it and
    // not from the top of the screen.
    match.reset();
    RunSearch(kind == Prompt::SearchBackward, false);
}

// An empty filter shows every line again. The line at the top stays there
// when it passes the filter.
void Viewer::ApplyLineFilter() {
    // The place is taken before the relayout, because the row numbers change with the filter while
    // byte and offset still name the same text.
    const Place top = TopPlace();
    lineFilter.reset();
    if (!promptText.empty()) {
        std::wstring why;
        std::optional<SearchPattern> pattern =
            promptRegular ? MakeExpression(promptText, why) : std::optional(MakePattern(promptText));
        if (!pattern) {
            message = why;
            return;
        }
        lineFilter = std::move(*pattern);
    }
    // The filter changes the rows but not the width, so the width kept for the layout is cleared
    // before Relayout, as when line numbers are switched.
    layoutWidth = 0;
    Relayout();
    topRow = 0;
    ScrollTo(RowOf(layout, text->LineAt(top.byte), top.offset));
    if (lineFilter && layout.empty()) message = L"No line matches: " + promptText;
}

// Candidates are the named chapters whose folded name begins with the folded text. With "fo"
// typed, "Foo_bar" and "foo baz" give the text "Foo_ba" and the hint "[2: Foo_bar foo baz]".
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
        // common keeps its own case, so each of its characters is folded before it is compared
        // with the folded candidate.
        while (length < common.size() && length < other.size() &&
               Folded(common.substr(length, 1))[0] == other[length])
            ++length;
        common.resize(length);
    }
    // Every candidate begins with what was typed, so the text does not get shorter, but its case
    // and underscores become those of the first name.
    if (common.size() >= promptText.size()) promptText = common;
    if (found.size() > 1) {
        // Each name once: a file may hold several chapters of one name.
        std::vector<std::wstring> names;
        for (size_t i : found) {
            // A hint wider than the screen would not be seen, so collecting stops there; the
            // number in front still counts all candidates, including chapters of the same name.
            if (promptHint.size() > static_cast<size_t>(cols)) break;
            if (std::find(names.begin(), names.end(), store.Name(i)) != names.end()) continue;
            names.push_back(store.Name(i));
            promptHint += (promptHint.empty() ? L"" : L" ") + store.Name(i);
        }
        promptHint = L"[" + std::to_wstring(found.size()) + L": " + promptHint + L"]";
    }
}

}  // namespace tome::viewer
