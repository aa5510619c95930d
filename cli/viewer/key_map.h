// The keys of the viewer: what the terminal front end delivers (a Key, free
// of curses), and the one table of what each key does in each mode (a
// Command), with the help text of each. Key handling, the help screen and
// the check of the README and the man page are all made from that table.
#pragma once

#include <string>
#include <vector>

namespace tome::viewer {

enum class KeyCode {
    Char,  // a printable character, in Key::ch
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Enter,
    Tab,
    BackTab,
    Backspace,
    Escape,
    F1,
    Control,  // a control character, in Key::ch as its letter ('L' for Ctrl-L)
    Resize,
    WheelUp,
    WheelDown,
};

struct Key {
    KeyCode code = KeyCode::Char;
    wchar_t ch = 0;

    static Key Char(wchar_t c) { return {KeyCode::Char, c}; }
    static Key Ctrl(wchar_t letter) { return {KeyCode::Control, letter}; }
    static Key Of(KeyCode code) { return {code, 0}; }
    bool operator==(const Key&) const = default;
};

enum class Command {
    None,
    LineDown,
    LineUp,
    PageDown,
    PageUp,
    HalfDown,
    HalfUp,
    PageOrNextChapter,  // Space: a page on, or at the end the next chapter
    Top,
    Bottom,
    Percent,  // N%: that far into the chapter
    NextChapter,
    PreviousChapter,
    NextOrRepeat,   // n: repeat the search while one is active, else the next chapter
    RepeatReverse,  // N: repeat the search the other way
    SearchForward,
    SearchBackward,
    ClearSearch,
    NextReference,
    PreviousReference,
    Follow,
    Back,
    Forward,
    Contents,
    JumpToChapter,
    Position,  // = and Ctrl-G: where the screen is
    SetMark,
    GoToMark,
    LineNumbers,
    FilterLines,  // &: only the lines that match
    Edit,         // v: the chapter in the editor
    Pipe,         // |: the chapter into a command
    Help,
    Quit,
    Redraw,
    // In the table of contents:
    Open,
    SwitchPane,
    FilterStart,
    FilterErase,
    FilterClear,
    // On the help screen:
    LeaveHelp,
    // In a prompt:
    PromptRun,
    PromptCancel,
    PromptErase,
    PromptClear,
    PromptComplete,
    PromptOlder,
    PromptNewer,
    PromptRegular,  // the search prompt between plain text and a regular expression
};

// The modes a key is read in.
enum class Mode {
    Text,      // a chapter has the focus
    Contents,  // the table of contents has the focus
    Filter,    // a filter of the contents is being typed
    Help,      // the help screen
    Prompt,    // a search or chapter prompt
};

struct KeyBinding {
    Mode mode;
    std::vector<Key> keys;
    Command command;
    const wchar_t* help;  // for the help screen
};

// The whole table, in the order of the help screen.
const std::vector<KeyBinding>& KeyTable();
// What a key does in a mode; Command::None for a key of no command.
Command CommandFor(Mode mode, const Key& key);
// A key as the help screen, the README and the man page name it: "j",
// "Ctrl-N", "PgDn", "Space", "Shift-Tab", ...
std::wstring KeyName(const Key& key);
// The title of a mode's part of the help screen.
const wchar_t* ModeTitle(Mode mode);

// The help screen, wrapped to width columns.
std::vector<std::wstring> HelpLines(int width);

}  // namespace tome::viewer
