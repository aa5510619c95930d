// The viewer's screen logic, free of curses: the table of contents with its
// filter, the text of one chapter wrapped to the screen, paging, chapters,
// search, references, history, marks, prompts and the help screen. It takes
// Keys and a terminal size and fills a Screen; the front end does the rest.
//
// Layout: with at least SplitWidth columns the contents and the text stand
// side by side, with a rule between; on a narrower screen one of them fills
// it. The last row is the status line (file, chapter, position, messages)
// or a prompt.
//
// A large chapter is held as a window of its text around the screen (see
// ChapterStore); the place on show is kept as the byte its top line starts
// at, so moving the window keeps the screen where it is.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/viewer/chapter_references.h"
#include "cli/viewer/chapter_store.h"
#include "cli/viewer/display_text.h"
#include "cli/viewer/key_map.h"
#include "cli/viewer/place_history.h"
#include "cli/viewer/screen.h"
#include "cli/viewer/search_task.h"
#include "cli/viewer/text_search.h"

namespace tome::viewer {

constexpr int ContentsWidth = 38;                   // columns of the contents beside the text
constexpr int SplitWidth = ContentsWidth + 1 + 80;  // room for it, a rule and an 80-column text
constexpr int WheelRows = 3;                        // rows scrolled by one step of the mouse wheel

enum class Focus { Contents, Text };

class Viewer {
  public:
    Viewer(ChapterStore& store, std::wstring fileLabel);
    ~Viewer();

    void Resize(int rows, int cols);
    // Opens a chapter as if chosen from the contents.
    void Open(size_t chapter);
    // Handles one key; false once the viewer is to quit.
    bool Handle(const Key& key);
    // Takes the result of a search that ended in the background; true when
    // the screen changed.
    bool Poll();
    // A search runs in the background.
    bool Busy() const { return static_cast<bool>(searching); }
    // Waits for the search running (tests and the benchmark).
    void WaitForSearch();
    void Render(Screen& screen);

    // The state, for the front end and the tests.
    Focus CurrentFocus() const { return focus; }
    bool Split() const { return split; }
    bool ShowingHelp() const { return showingHelp; }
    size_t CurrentChapter() const { return current; }  // Place::Contents when none
    Place Here() const;
    const std::wstring& Message() const { return message; }
    bool RedrawAsked() { return std::exchange(redrawAsked, false); }
    // A chapter to hand to another program (v, |), taken by the front end,
    // which runs it outside curses and reports back with Report.
    struct External {
        bool pipe = false;
        std::string command;  // for a pipe
        Chapter chapter;
        Encoding encoding = Encoding::Auto;
    };
    std::optional<External> TakeExternal() { return std::exchange(external, std::nullopt); }
    void Report(const std::wstring& report) { message = report; }
    ChapterStore& Store() { return store; }
    // The window of text held for the chapter on show (null with none).
    const DisplayText* Shown() const { return text.get(); }

    // The chapter that a typed query names: "#N" or N, a name exactly, in any
    // case, or a unique prefix in any case; otherwise why not.
    std::optional<size_t> FindChapter(const std::wstring& query, std::wstring& why) const;

  private:
    enum class Prompt { None, SearchForward, SearchBackward, Chapter, Pipe, LineFilter };
    enum class Pending { None, SetMark, GoToMark };

    // Moving between places.
    void Show(const Place& place, bool remember);
    void LoadChapter(size_t chapter, uint64_t byte, Anchor anchor);
    void TakeWindow(std::shared_ptr<const DisplayText> fresh);
    std::vector<Row> Layout(int width) const;
    void Relayout();
    size_t MaxTop() const;
    bool AtBottom() const;
    void ScrollTo(size_t row);
    void ScrollBy(long rows);
    void KeepRoom();
    void ShowByte(uint64_t byte, uint32_t offset, bool toTop);
    void GoToLine(uint64_t line);
    void GoToEnd();
    Place TopPlace() const;
    uint64_t LineNumber(uint32_t line) const;
    std::optional<uint64_t> TotalLines() const;
    void NextChapter(int direction);

    // The parts of Handle.
    void HandleText(const Key& key);
    void HandleContents(const Key& key);
    void HandleFilter(const Key& key);
    void HandleHelp(const Key& key);
    void HandlePrompt(const Key& key);
    void StartPrompt(Prompt kind);
    void RunSearch(bool backward, bool repeat);
    void FinishSearch(const SearchResult& result);
    void StopSearch();
    void CompleteChapter();
    void StepReference(int direction);
    std::vector<Reference> VisibleReferences() const;
    std::wstring PositionText() const;

    // The steps of HandleText: each of the two groups of commands returns
    // false for a command that is not its own.
    void TakeMarkLetter(const Key& key);
    bool MoveInText(Command command, const std::wstring& typed);
    void GoToPercent(long percent);
    bool StepInText(Command command, const Key& key);
    void RunTextCommand(Command command);
    bool RunSharedCommand(Command command);
    void GoInHistory(bool back);
    void FollowReference();

    // The steps of HandlePrompt.
    void RunPrompt(std::vector<std::wstring>& past);
    void ApplyLineFilter();

    // The contents.
    void Refilter();
    void MoveSelection(long delta);
    bool MatchesFilter(size_t chapter) const;

    // Drawing.
    void RenderText(Screen& screen, int left, int width);
    void RenderContents(Screen& screen, int width);
    void RenderHelp(Screen& screen);
    void RenderStatus(Screen& screen);
    void RenderPrompt(Screen& screen);
    std::vector<std::wstring> StatusPositions(bool onText) const;
    std::vector<std::wstring> TextPositions() const;
    std::vector<std::pair<std::wstring, std::wstring>> StatusTries(
        const std::wstring& shown, const std::wstring& number, const std::wstring& name,
        const std::vector<std::wstring>& positions) const;
    std::wstring ContentsEntry(size_t chapter, int width);
    int Gutter() const;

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
    std::vector<std::wstring> helpLines;  // wrapped to the screen
    size_t helpTop = 0;
    bool quitting = false;
    bool redrawAsked = false;

    // The chapter beside or in place of the contents.
    size_t current = Place::Contents;
    std::shared_ptr<const DisplayText> text;        // the whole chapter, or a window of it
    uint64_t firstLine = DisplayText::UnknownLine;  // the line number of text's first line
    std::vector<Row> layout;                        // text's lines wrapped to the text's width
    int layoutWidth = 0;
    size_t topRow = 0;
    bool lineNumbers = false;
    std::optional<SearchPattern> lineFilter;  // &: only the lines that match

    // The contents: the chapters that pass the filter, and the chosen one.
    std::wstring filter;
    bool filtering = false;  // the filter is being typed
    std::vector<size_t> entries;
    size_t selected = 0;
    size_t contentsTop = 0;

    // Search: the active pattern, its direction, the match shown, the one
    // running.
    std::optional<SearchPattern> search;
    bool searchBackward = false;
    bool lastBackward = false;  // the direction of the search running or last run
    std::optional<TextPlace> match;
    std::unique_ptr<SearchTask> searching;

    // The reference chosen with Tab, in the current window.
    std::optional<Reference> chosenReference;

    PlaceHistory history;
    std::map<wchar_t, Place> marks;
    Pending pending = Pending::None;
    std::wstring count;  // digits typed before a command

    Prompt prompt = Prompt::None;
    std::wstring promptText;
    std::wstring promptHint;
    bool promptRegular = false;  // the search prompt takes a regular expression
    std::vector<std::wstring> searchHistory, chapterHistory, pipeHistory;
    size_t historyAt = 0;  // in the prompt's history; its size: the line being typed
    std::wstring message;
    std::optional<External> external;
};

}  // namespace tome::viewer
