// The key tables. The keys follow less and man for paging and searching,
// info for chapters, and a web browser for references and going back.
#include "tome/viewer/key_map.h"

namespace tome::viewer {

// Maps a key of the text pane through two levels: key.code picks the case, and for Control and
// Char key.ch picks the command. The answer depends on the key alone, so a command whose effect
// varies with the state, such as NextOrRepeat, leaves that choice to whoever carries it out. A key
// with no entry gives Command::None.
Command TextCommand(const Key& key) {
    switch (key.code) {
        case KeyCode::Down:
        case KeyCode::WheelDown:
            return Command::LineDown;
        case KeyCode::Up:
        case KeyCode::WheelUp:
            return Command::LineUp;
        case KeyCode::PageDown:
            return Command::PageDown;
        case KeyCode::PageUp:
            return Command::PageUp;
        case KeyCode::Home:
            return Command::Top;
        case KeyCode::End:
            return Command::Bottom;
        case KeyCode::Enter:
            return Command::Follow;
        case KeyCode::Tab:
            return Command::NextReference;
        case KeyCode::BackTab:
            return Command::PreviousReference;
        case KeyCode::Backspace:
        case KeyCode::Left:
            return Command::Back;
        case KeyCode::Right:
            return Command::Forward;
        case KeyCode::Escape:
            return Command::ClearSearch;
        case KeyCode::F1:
            return Command::Help;
        // The letters here are capitals because TranslateKey adds '@' (0x40) to the control code:
        // Ctrl-L arrives as 0x0C and becomes 0x4C, 'L'. A lower-case label would never match.
        // Ctrl-H, Ctrl-I, Ctrl-J, Ctrl-M and Ctrl-[ cannot be bound here, since TranslateKey has
        // already turned their codes into Backspace, Tab, Enter and Escape.
        case KeyCode::Control:
            switch (key.ch) {
                case L'N':
                case L'E':
                    return Command::LineDown;
                case L'P':
                case L'Y':
                    return Command::LineUp;
                case L'F':
                case L'V':
                    return Command::PageDown;
                case L'B':
                    return Command::PageUp;
                case L'D':
                    return Command::HalfDown;
                case L'U':
                    return Command::HalfUp;
                case L'L':
                    return Command::Redraw;
                // This default has to return: without it an unbound control letter would run on
                // into the Char case, and Ctrl-G would act as a typed G and go to the bottom.
                default:
                    return Command::None;
            }
        // Case counts for printable keys: g and G, n and N, l and L are different commands, and
        // only q and Q share one.
        case KeyCode::Char:
            switch (key.ch) {
                case L'j':
                case L'e':
                    return Command::LineDown;
                case L'k':
                case L'y':
                    return Command::LineUp;
                case L'f':
                    return Command::PageDown;
                case L'b':
                    return Command::PageUp;
                // Space has a command apart from the PageDown of f, because it goes on to the next
                // chapter once the end is reached.
                case L' ':
                    return Command::PageOrNextChapter;
                case L'd':
                    return Command::HalfDown;
                case L'u':
                    return Command::HalfUp;
                case L'g':
                case L'<':
                    return Command::Top;
                case L'G':
                case L'>':
                    return Command::Bottom;
                // The search state is not known here, so n gives one command for both of its
                // meanings; ] is the key that means the next chapter whether or not a search is
                // active.
                case L'n':
                    return Command::NextOrRepeat;
                case L'N':
                    return Command::RepeatReverse;
                case L']':
                    return Command::NextChapter;
                case L'p':
                case L'[':
                    return Command::PreviousChapter;
                case L'/':
                    return Command::SearchForward;
                case L'?':
                    return Command::SearchBackward;
                case L'l':
                    return Command::Back;
                case L'L':
                    return Command::Forward;
                case L't':
                    return Command::Contents;
                case L'c':
                case L':':
                    return Command::JumpToChapter;
                case L'h':
                    return Command::Help;
                case L'q':
                case L'Q':
                    return Command::Quit;
                default:
                    return Command::None;
            }
        // A Resize key ends up here. It needs no command, as RunOnTerminal has called
        // viewer.Resize before it hands the key on.
        default:
            return Command::None;
    }
}

// Built like TextCommand, but printable keys belong to the filter, so moving about is left to the
// named and control keys. Several keys differ from the text: Right opens instead of going forward,
// Tab changes the pane, and Backspace erases while Left alone goes back.
Command ContentsCommand(const Key& key, bool filterEmpty) {
    switch (key.code) {
        case KeyCode::Down:
        case KeyCode::WheelDown:
            return Command::LineDown;
        case KeyCode::Up:
        case KeyCode::WheelUp:
            return Command::LineUp;
        case KeyCode::PageDown:
            return Command::PageDown;
        case KeyCode::PageUp:
            return Command::PageUp;
        case KeyCode::Home:
            return Command::Top;
        case KeyCode::End:
            return Command::Bottom;
        case KeyCode::Enter:
        case KeyCode::Right:
            return Command::Open;
        case KeyCode::Tab:
            return Command::SwitchPane;
        case KeyCode::Backspace:
            return Command::FilterErase;
        case KeyCode::Left:
            return Command::Back;
        // Escape gives the same command as in the text but with another meaning, so the code that
        // carries out ClearSearch has to know which pane the key came from.
        case KeyCode::Escape:
            return Command::ClearSearch;  // clears the filter, or leaves the contents
        case KeyCode::F1:
            return Command::Help;
        // A smaller set than in the text: Ctrl-E, Ctrl-Y, Ctrl-D and Ctrl-U give None here. None
        // is thus also the answer for an unbound control key, and key.code must be checked before
        // key.ch is taken as filter text.
        case KeyCode::Control:
            switch (key.ch) {
                case L'N':
                    return Command::LineDown;
                case L'P':
                    return Command::LineUp;
                case L'F':
                case L'V':
                    return Command::PageDown;
                case L'B':
                    return Command::PageUp;
                case L'L':
                    return Command::Redraw;
                default:
                    return Command::None;
            }
        case KeyCode::Char:
            // This test must come before the letters are looked at. With nothing typed, q quits;
            // after an s, the same q gives None and the filter becomes "sq". It follows that a
            // filter cannot begin with q, / or ?, and that a search can be started from here only
            // while the filter is empty.
            if (!filterEmpty) return Command::None;
            switch (key.ch) {
                case L'q':
                    return Command::Quit;
                case L'/':
                    return Command::SearchForward;
                case L'?':
                    return Command::SearchBackward;
                // Letters that move in the text, such as j, k and g, are deliberately None here;
                // binding one would make it impossible to begin a filter with it.
                default:
                    return Command::None;
            }
        default:
            return Command::None;
    }
}

// The text is written by hand and not derived from the two switches above, so a key added, moved
// or removed there has to be changed here as well. The key column is padded with blanks to line up
// the descriptions.
const std::vector<std::wstring>& HelpLines() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing.
    static const std::vector<std::wstring> lines = {
        L"Keys of tome view",
        L"",
        L"Reading a chapter",
        L"  Down  j  e  Ctrl-N      one line down (also the mouse wheel)",
        L"  Up  k  y  Ctrl-P        one line up",
        L"  PgDn  f  Ctrl-F         one screen down",
        L"  PgUp  b  Ctrl-B         one screen up",
        L"  Space                   one screen down; at the end, the next chapter",
        L"  d  Ctrl-D / u  Ctrl-U   half a screen down / up",
        L"  Home  g  <              the start of the chapter",
        L"  End  G  >               the end of the chapter",
        L"  n  ]                    the next chapter (n repeats a search while one is active)",
        L"  p  [                    the previous chapter",
        L"  c  :                    go to a chapter by name or #number (Tab completes)",
        L"  t                       the table of contents",
        L"",
        L"Searching",
        L"  /  ?                    search forward / backward through the following chapters;",
        L"                          case is ignored unless the pattern has a capital",
        L"  n  N                    the next match / the match before",
        L"  Esc                     end the search and its highlighting",
        L"",
        L"References and history",
        L"  Tab  Shift-Tab          the next / previous chapter name on the screen",
        L"  Enter                   follow it (without one: a line down)",
        L"  Backspace  l  Left      back to the place before",
        L"  L  Right                forward again",
        L"",
        L"Table of contents",
        L"  letters, digits         filter the chapters by name or number",
        L"  Backspace  Esc          erase a character / the filter",
        L"  Up  Down  PgUp  PgDn    choose a chapter; Enter opens it",
        L"  Tab                     to the text beside the contents (wide screens); Esc too",
        L"  q  /  ?                 quit, search (before anything is typed)",
        L"",
        L"Anywhere",
        L"  h  F1                   this help; any other key leaves it",
        L"  Ctrl-L                  redraw the screen",
        L"  q  Ctrl-C               quit",
    };
    return lines;
}

}  // namespace tome::viewer
