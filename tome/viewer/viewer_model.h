// The viewer's screen logic, free of curses: the table of contents with its
// filter, the text of one chapter wrapped to the screen, paging, chapters,
// search, references, history, prompts and the help screen. It takes Keys
// and a terminal size and fills a Screen; the front end does the rest.
//
// Layout: with at least SplitWidth columns the contents and the text stand
// side by side, with a rule between; on a narrower screen one of them fills
// it. The last row is the status line (file, chapter, position, messages)
// or a prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tome/viewer/chapter_references.h"
#include "tome/viewer/chapter_store.h"
#include "tome/viewer/display_text.h"
#include "tome/viewer/key_map.h"
#include "tome/viewer/place_history.h"
#include "tome/viewer/screen.h"
#include "tome/viewer/text_search.h"

namespace tome::viewer {

constexpr int ContentsWidth = 38;                   // columns of the contents beside the text
constexpr int SplitWidth = ContentsWidth + 1 + 80;  // room for it, a rule and an 80-column text
constexpr int WheelRows = 3;                        // rows scrolled by one step of the mouse wheel

enum class Focus { Contents, Text };

class Viewer {
  public:
    Viewer(ChapterStore& store, std::wstring fileLabel);

    void Resize(int rows, int cols);
    // Opens a chapter as if chosen from the contents.
    void Open(size_t chapter);
    // Handles one key; false once the viewer is to quit.
    bool Handle(const Key& key);
    void Render(Screen& screen);

    // The state, for the front end and the tests.
    Focus CurrentFocus() const { return focus; }
    bool Split() const { return split; }
    bool ShowingHelp() const { return showingHelp; }
    size_t CurrentChapter() const { return current; }  // Place::Contents when none
    Place Here() const;
    const std::wstring& Message() const { return message; }
    bool RedrawAsked() { return std::exchange(redrawAsked, false); }

    // The chapter that a typed query names: "#N" or N, a name exactly, in any
    // case, or a unique prefix in any case; otherwise why not.
    std::optional<size_t> FindChapter(const std::wstring& query, std::wstring& why) const;

  private:
    enum class Prompt { None, SearchForward, SearchBackward, Chapter };

    // Moving between places.
    void Show(const Place& place, bool remember);
    void LoadChapter(size_t chapter);
    void Relayout();
    size_t MaxTop() const;
    void ScrollTo(size_t row);
    void ScrollBy(long rows);
    Place TopPlace() const;
    void NextChapter(int direction);

    // The parts of Handle.
    void HandleText(const Key& key);
    void HandleContents(const Key& key);
    void HandleHelp(const Key& key);
    void HandlePrompt(const Key& key);
    void StartPrompt(Prompt kind);
    void RunSearch(bool backward, bool repeat);
    void CompleteChapter();
    void StepReference(int direction);
    std::vector<Reference> VisibleReferences() const;

    // The contents.
    void Refilter();
    void MoveSelection(long delta);
    bool MatchesFilter(size_t chapter) const;

    // Drawing.
    void RenderText(Screen& screen, int left, int width);
    void RenderContents(Screen& screen, int width);
    void RenderHelp(Screen& screen);
    void RenderStatus(Screen& screen);
    std::wstring ContentsEntry(size_t chapter, int width);

    ChapterStore& store;
    std::wstring fileLabel;
    ReferenceIndex references;

    // Size and layout.
    int rows = 24, cols = 80;
    bool split = false;
    int textWidth = 80;
    int bodyRows = 23;  // rows above the status line

    Focus focus = Focus::Contents;
    bool showingHelp = false;
    size_t helpTop = 0;
    bool quitting = false;
    bool redrawAsked = false;

    // The chapter beside or in place of the contents.
    size_t current = Place::Contents;
    std::shared_ptr<const DisplayText> text;
    std::vector<Row> layout;  // text's lines wrapped to textWidth
    int layoutWidth = 0;
    size_t topRow = 0;

    // The contents: the chapters that pass the filter, and the chosen one.
    std::wstring filter;
    std::vector<size_t> entries;
    size_t selected = 0;
    size_t contentsTop = 0;

    // Search: the active pattern, its direction, the match shown.
    std::optional<SearchPattern> search;
    bool searchBackward = false;
    std::optional<TextPlace> match;

    // The reference chosen with Tab, in the current chapter.
    std::optional<Reference> chosenReference;

    PlaceHistory history;

    Prompt prompt = Prompt::None;
    std::wstring promptText;
    std::wstring promptHint;
    std::wstring message;
};

}  // namespace tome::viewer
