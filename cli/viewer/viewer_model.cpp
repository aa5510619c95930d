// The viewer's state machine: construction, the screen's size and the key
// dispatch to the part that handles the current mode. Every key leads to one
// change of state; Render then draws the whole screen from that state, so a
// resize or a redraw needs nothing but another Render. The parts live beside
// this file: viewer_window (the text held and its layout), viewer_movement,
// viewer_text_keys, viewer_marks, viewer_references, viewer_contents,
// viewer_prompt, viewer_search, viewer_help, viewer_render and
// viewer_status_line.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

#include "cli/viewer/viewer_strings.h"

namespace tome::viewer {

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

// The commands of both the text and the contents: the prompts for a search
// or a chapter, help, quit and redraw; false for any other.
bool Viewer::RunSharedCommand(Command command) {
    switch (command) {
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
            return false;
    }
    return true;
}

void Viewer::Open(size_t chapter) {
    Show(Place{chapter, 0, 0, 0}, true);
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

}  // namespace tome::viewer
