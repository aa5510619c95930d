// The key table. The keys follow less and man for paging and searching,
// info for chapters, and a web browser for references and going back; the
// table of contents is filtered after a key of its own (&, as less filters
// lines), so that every letter keeps its command there.
#include "cli/viewer/key_map.h"

#include <algorithm>

#include "cli/viewer/display_text.h"

namespace tome::viewer {

namespace {

// For printable characters. Case counts, since Key compares both fields exactly: C(L'n') and
// C(L'N') are different keys bound to different commands.
Key C(wchar_t c) {
    return Key::Char(c);
}
// For keys known by their code alone. Key::Of leaves ch at 0, and equality looks at ch too, so a
// Down key delivered with some other ch would match no row.
Key K(KeyCode code) {
    return Key::Of(code);
}
// Takes the letter, not the control code: Ctl(L'L') is {Control, 'L'}, which is distinct from
// C(L'L'). The letter is a capital throughout the table, so a Control key has to arrive with a
// capital in ch to be found.
Key Ctl(wchar_t c) {
    return Key::Ctrl(c);
}

using enum Command;

}  // namespace

// One row per binding, as the help screen lists them: a table, not steps, so
// it is as long as the viewer has keys.
const std::vector<KeyBinding>& KeyTable() {
    // Built on the first call and kept for the rest of the program, so the reference handed out
    // stays valid. Two rules hold for the rows. Those of one mode stand together, because
    // HelpLines starts a new titled part whenever the mode changes. A key belongs in one row per
    // mode, because CommandFor stops at the first row that has it and a second would be listed in
    // the help but have no effect.
    static const std::vector<KeyBinding> table = {
        // Quitting and help come first, as on less's help screen.
        {Mode::Text, {C(L'q'), C(L'Q'), Ctl(L'C')}, Quit, L"quit (Ctrl-C first stops a search)"},
        {Mode::Text, {C(L'h'), K(KeyCode::F1)}, Help, L"this help"},
        {Mode::Text,
         {K(KeyCode::Down), C(L'j'), C(L'e'), Ctl(L'N'), Ctl(L'E')},
         LineDown,
         L"N lines down (1 without a count; the mouse wheel scrolls three)"},
        {Mode::Text, {K(KeyCode::Up), C(L'k'), C(L'y'), Ctl(L'P'), Ctl(L'Y')}, LineUp, L"N lines up"},
        {Mode::Text, {K(KeyCode::PageDown), C(L'f'), Ctl(L'F'), Ctl(L'V')}, PageDown, L"N screens down"},
        {Mode::Text, {K(KeyCode::PageUp), C(L'b'), Ctl(L'B')}, PageUp, L"N screens up"},
        {Mode::Text,
         {C(L' ')},
         PageOrNextChapter,
         L"a screen down; at the end of the chapter, the next chapter"},
        {Mode::Text, {C(L'd'), Ctl(L'D')}, HalfDown, L"half a screen down"},
        {Mode::Text, {C(L'u'), Ctl(L'U')}, HalfUp, L"half a screen up"},
        {Mode::Text,
         {K(KeyCode::Home), C(L'g'), C(L'<')},
         Top,
         L"the start of the chapter (with a count: line N)"},
        {Mode::Text,
         {K(KeyCode::End), C(L'G'), C(L'>')},
         Bottom,
         L"the end of the chapter (with a count: line N)"},
        {Mode::Text, {C(L'%')}, Percent, L"N percent into the chapter"},
        {Mode::Text,
         {C(L'n'), C(L']')},
         NextOrRepeat,
         L"the next chapter; n finds the next match while a search is active"},
        {Mode::Text, {C(L'p'), C(L'[')}, PreviousChapter, L"the previous chapter"},
        {Mode::Text,
         {C(L'c'), C(L':')},
         JumpToChapter,
         L"go to a chapter by name or #number (Tab completes)"},
        {Mode::Text, {C(L't')}, Contents, L"the table of contents"},
        {Mode::Text,
         {C(L'/')},
         SearchForward,
         L"search forward through the following chapters and around; case is ignored unless the pattern has "
         L"a "
         L"capital"},
        {Mode::Text, {C(L'?')}, SearchBackward, L"search backward"},
        {Mode::Text, {C(L'N')}, RepeatReverse, L"the match before (n: the next one)"},
        {Mode::Text,
         {K(KeyCode::Escape)},
         ClearSearch,
         L"stop a search running; end the search and its highlighting"},
        {Mode::Text,
         {K(KeyCode::Tab), K(KeyCode::BackTab)},
         NextReference,
         L"the next / previous chapter name on the screen"},
        {Mode::Text, {K(KeyCode::Enter)}, Follow, L"follow the chosen name (without one: a line down)"},
        {Mode::Text, {K(KeyCode::Backspace), C(L'l'), K(KeyCode::Left)}, Back, L"back to the place before"},
        {Mode::Text, {C(L'L'), K(KeyCode::Right)}, Forward, L"forward again"},
        {Mode::Text, {C(L'='), Ctl(L'G')}, Position, L"the position: file, chapter, lines, bytes, percent"},
        {Mode::Text, {C(L'm')}, SetMark, L"with a letter after it: mark the place with that letter"},
        {Mode::Text,
         {C(L'\'')},
         GoToMark,
         L"with a letter after it: back to the place marked with it (with a second ', to the place before)"},
        {Mode::Text, {C(L'#')}, LineNumbers, L"show or hide line numbers"},
        {Mode::Text,
         {C(L'&')},
         FilterLines,
         L"show only the lines of the chapter that match a pattern (empty: every line again)"},
        {Mode::Text, {C(L'v')}, Edit, L"the chapter in $VISUAL or $EDITOR, as a read-only temporary file"},
        {Mode::Text, {C(L'|')}, Pipe, L"the chapter into a shell command (a prompt asks for it)"},
        {Mode::Text, {Ctl(L'L')}, Redraw, L"redraw the screen"},

        {Mode::Contents, {C(L'q'), C(L'Q'), Ctl(L'C')}, Quit, L"quit"},
        {Mode::Contents, {C(L'h'), K(KeyCode::F1)}, Help, L"this help"},
        {Mode::Contents, {C(L'&')}, FilterStart, L"filter the chapters: type a part of a name or a #number"},
        {Mode::Contents, {K(KeyCode::Down), C(L'j'), Ctl(L'N')}, LineDown, L"the next chapter in the list"},
        {Mode::Contents, {K(KeyCode::Up), C(L'k'), Ctl(L'P')}, LineUp, L"the chapter before"},
        {Mode::Contents,
         {K(KeyCode::PageDown), C(L'f'), C(L' '), Ctl(L'F'), Ctl(L'V')},
         PageDown,
         L"a screen down"},
        {Mode::Contents, {K(KeyCode::PageUp), C(L'b'), Ctl(L'B')}, PageUp, L"a screen up"},
        {Mode::Contents, {K(KeyCode::Home), C(L'g'), C(L'<')}, Top, L"the first chapter"},
        {Mode::Contents, {K(KeyCode::End), C(L'G'), C(L'>')}, Bottom, L"the last chapter"},
        {Mode::Contents, {K(KeyCode::Enter), K(KeyCode::Right)}, Open, L"open the chosen chapter"},
        {Mode::Contents, {C(L'c'), C(L':')}, JumpToChapter, L"go to a chapter by name or #number"},
        {Mode::Contents, {C(L'/')}, SearchForward, L"search forward from the chosen chapter"},
        {Mode::Contents, {C(L'?')}, SearchBackward, L"search backward"},
        {Mode::Contents,
         {K(KeyCode::Escape)},
         FilterClear,
         L"clear the filter; without one, back to the text"},
        {Mode::Contents, {K(KeyCode::Tab)}, SwitchPane, L"to the text beside the contents (wide screens)"},
        {Mode::Contents,
         {K(KeyCode::Left), K(KeyCode::Backspace), C(L'l')},
         Back,
         L"back to the place before"},
        {Mode::Contents, {Ctl(L'L')}, Redraw, L"redraw the screen"},

        {Mode::Filter, {K(KeyCode::Enter)}, Open, L"open the chosen chapter (the filter stays)"},
        {Mode::Filter, {K(KeyCode::Escape)}, FilterClear, L"clear the filter"},
        {Mode::Filter,
         {K(KeyCode::Backspace)},
         FilterErase,
         L"erase a character (on an empty filter: stop filtering)"},
        {Mode::Filter,
         {K(KeyCode::Down), K(KeyCode::Up), K(KeyCode::PageDown), K(KeyCode::PageUp)},
         LineDown,
         L"choose a chapter"},
        {Mode::Filter, {Ctl(L'C')}, Quit, L"quit"},

        {Mode::Help,
         {C(L'q'), K(KeyCode::Escape), C(L'h'), K(KeyCode::F1)},
         LeaveHelp,
         L"leave the help (so does any key not below)"},
        {Mode::Help, {K(KeyCode::Down), C(L'j'), K(KeyCode::Enter)}, LineDown, L"a line down"},
        {Mode::Help, {K(KeyCode::Up), C(L'k')}, LineUp, L"a line up"},
        {Mode::Help, {C(L' '), K(KeyCode::PageDown), C(L'f')}, PageDown, L"a screen down"},
        {Mode::Help, {K(KeyCode::PageUp), C(L'b')}, PageUp, L"a screen up"},

        {Mode::Prompt, {K(KeyCode::Enter)}, PromptRun, L"search, or go to the chapter"},
        {Mode::Prompt, {K(KeyCode::Escape), Ctl(L'G')}, PromptCancel, L"cancel"},
        {Mode::Prompt,
         {K(KeyCode::Backspace)},
         PromptErase,
         L"erase a character (on an empty prompt: cancel)"},
        {Mode::Prompt, {Ctl(L'U')}, PromptClear, L"erase the line"},
        {Mode::Prompt, {K(KeyCode::Tab)}, PromptComplete, L"complete a chapter's name"},
        {Mode::Prompt, {K(KeyCode::Up)}, PromptOlder, L"the pattern or name before (history)"},
        {Mode::Prompt, {K(KeyCode::Down)}, PromptNewer, L"the next one in the history"},
        {Mode::Prompt,
         {Ctl(L'R')},
         PromptRegular,
         L"a search or a line filter between plain text and a regular expression (as tome search -E takes "
         L"it)"},
    };
    return table;
}

// Looks the key up row by row in table order; a few dozen short rows per key press need no index.
// The same key may mean different things by mode: Tab is NextReference in Text, SwitchPane in
// Contents and PromptComplete in Prompt.
Command CommandFor(Mode mode, const Key& key) {
    Key wanted = key;
    // The wheel has no rows of its own; it is looked up as the arrow key, in whatever mode is on.
    // The command returned therefore does not tell a wheel step from an arrow, and a caller that
    // scrolls further for the wheel has to look at the key itself. In a prompt the wheel walks the
    // history, as Up and Down do.
    if (key.code == KeyCode::WheelDown) wanted = Key::Of(KeyCode::Down);
    if (key.code == KeyCode::WheelUp) wanted = Key::Of(KeyCode::Up);
    for (const KeyBinding& binding : KeyTable()) {
        if (binding.mode != mode) continue;
        if (std::find(binding.keys.begin(), binding.keys.end(), wanted) != binding.keys.end()) {
            // One entry holds a pair of opposites; the second key is the reverse.
            if (binding.command == NextReference && wanted == Key::Of(KeyCode::BackTab))
                return PreviousReference;
            // The Filter mode lists its four moving keys in one row under LineDown, so the help
            // shows a single entry for them. Down keeps the row's command; the other three are
            // told apart here.
            if (mode == Mode::Filter && binding.command == LineDown && !(wanted == Key::Of(KeyCode::Down))) {
                // Up gives LineUp, PageDown gives PageDown, and what is left is taken for PageUp.
                // A fifth key added to that row would thus act as PageUp unless it gets a case
                // here.
                return wanted == Key::Of(KeyCode::Up)         ? LineUp
                       : wanted == Key::Of(KeyCode::PageDown) ? PageDown
                                                              : PageUp;
            }
            return binding.command;
        }
    }
    // None is also the answer for ordinary typing: Filter and Prompt have no rows for printable
    // characters, and Text has none for the digits of a count. The caller has to take such keys
    // from the Key itself.
    return Command::None;
}

// The switch has no default, so a compiler that checks enum switches can point out a KeyCode added
// without a name.
std::wstring KeyName(const Key& key) {
    switch (key.code) {
        case KeyCode::Char:
            // A blank needs a word: it could not be seen in the help, and HelpLines would trim it
            // off when it is the last key of a row.
            return key.ch == L' ' ? L"Space" : std::wstring(1, key.ch);
        case KeyCode::Control:
            // ch already holds the letter, so {Control, 'L'} becomes "Ctrl-L" with no conversion.
            return std::wstring(L"Ctrl-") + key.ch;
        case KeyCode::Up:
            return L"Up";
        case KeyCode::Down:
            return L"Down";
        case KeyCode::Left:
            return L"Left";
        case KeyCode::Right:
            return L"Right";
        case KeyCode::PageUp:
            return L"PgUp";
        case KeyCode::PageDown:
            return L"PgDn";
        case KeyCode::Home:
            return L"Home";
        case KeyCode::End:
            return L"End";
        case KeyCode::Enter:
            return L"Enter";
        case KeyCode::Tab:
            return L"Tab";
        case KeyCode::BackTab:
            return L"Shift-Tab";
        case KeyCode::Backspace:
            return L"Backspace";
        case KeyCode::Escape:
            return L"Esc";
        case KeyCode::F1:
            return L"F1";
        // These are events rather than keys to press, and no row of the table holds them, so they
        // get the empty name.
        case KeyCode::Resize:
        case KeyCode::WheelUp:
        case KeyCode::WheelDown:
            break;
    }
    return L"";
}

// HelpLines puts the title out as it is, without wrapping, so a long one is cut on a narrow
// screen.
const wchar_t* ModeTitle(Mode mode) {
    switch (mode) {
        case Mode::Text:
            return L"In a chapter";
        case Mode::Contents:
            return L"In the table of contents";
        case Mode::Filter:
            return L"While typing a filter (after &)";
        case Mode::Help:
            return L"On this help screen";
        case Mode::Prompt:
            return L"In a prompt (a search, a chapter, a command)";
    }
    return L"";
}

// Each entry: its keys in a column of KeyColumn, then its text, wrapped at
// blanks to the width with the continuation under the text (or, on a
// screen too narrow for the column, under the keys).
std::vector<std::wstring> HelpLines(int width) {
    constexpr int KeyColumn = 26;
    // Keeps the width left for the text above zero: with the smallest indent, 4, a width of 10
    // still leaves 6 columns.
    width = std::max(width, 10);
    std::vector<std::wstring> lines = {L"Keys of tome view"};
    const auto wrap = [&](std::wstring head, const std::wstring& text) {
        // The two-column layout needs keys narrower than 26 columns and a screen of at least 47,
        // which leaves 21 or more for the text. At width 80, "  q  Q  Ctrl-C" takes 14 columns and
        // its text starts at 26; "  Down  j  e  Ctrl-N  Ctrl-E" takes 28, so that entry falls back
        // to an indent of 4.
        int indent = TextWidth(head) < KeyColumn && width > KeyColumn + 20 ? KeyColumn : 4;
        // With the small indent the keys get a line to themselves and the text starts on the next
        // one, behind 4 blanks.
        if (TextWidth(head) >= indent || indent == 4) {
            lines.push_back(head);
            head.clear();
        }
        // Pads the keys out to the text column, or makes the plain indent when head was just
        // cleared. resize counts characters, which equals columns here because the key names are
        // plain ASCII.
        head.resize(static_cast<size_t>(indent), L' ');
        // The text goes in as a single line, so the begin and end of a row are offsets into text
        // itself.
        std::vector<Row> rows = WrapLines({text}, width - indent);
        for (const Row& row : rows) {
            lines.push_back(head + text.substr(row.begin, row.end - row.begin));
            // The keys stand before the first row only; the rows after it get blanks of the same
            // width.
            head.assign(static_cast<size_t>(indent), L' ');
        }
    };
    // The starting value does not matter: firstEntry forces a title for the first row, even if the
    // table were to begin with Prompt.
    Mode last = Mode::Prompt;
    bool firstEntry = true;
    for (const KeyBinding& binding : KeyTable()) {
        if (firstEntry || binding.mode != last) {
            lines.push_back(L"");
            lines.push_back(ModeTitle(binding.mode));
            // Counts are explained once, under the Text title. With an empty head the note lands
            // in the text column on a wide screen; on a narrow one wrap puts out the empty head
            // first, which leaves a blank line above it.
            if (binding.mode == Mode::Text)
                wrap(L"", L"A number typed first is the count N of the key after it.");
            last = binding.mode;
            firstEntry = false;
        }
        std::wstring head = L"  ";
        for (const Key& key : binding.keys)
            head += KeyName(key) + L"  ";
        // Drops the separator after the last key before the width is measured. Keys ending at
        // column 25 would otherwise count as 27 and lose the two-column layout.
        while (!head.empty() && head.back() == L' ')
            head.pop_back();
        wrap(head, binding.help);
    }
    // Titles and key lists are not wrapped, so they can be wider than the screen. At width 20, "In
    // the table of contents" is cut to "In the table of cont".
    if (width < 40) {
        // Every row fits the screen: cut what a very narrow one cannot hold.
        for (std::wstring& line : lines)
            if (TextWidth(line) > width) line.resize(static_cast<size_t>(width));
    }
    return lines;
}

}  // namespace tome::viewer
