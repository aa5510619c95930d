// The keys of the viewer: what the terminal front end delivers (a Key, free
// of curses), what each key means in the text and in the table of contents
// (a Command), and the help screen that lists them. The man page lists the
// same keys; keep the two together.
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
    Help,
    Quit,
    Redraw,
    // In the table of contents only:
    Open,
    SwitchPane,
    FilterErase,
};

// What a key means while the text has the focus.
Command TextCommand(const Key& key);
// What a key means in the table of contents. filterEmpty: nothing has been
// typed yet, so that q, / and ? keep their meaning; a printable key that is
// no command gives Command::None and goes into the filter.
Command ContentsCommand(const Key& key, bool filterEmpty);

// The lines of the help screen.
const std::vector<std::wstring>& HelpLines();

}  // namespace tome::viewer
