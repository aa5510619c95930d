// The keys of the chapter's text, handled in named steps: a count, a move,
// a step to another place, or another command.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

namespace {

// The count typed before a command, or fallback without one.
long CountOr(const std::wstring& count, long fallback) {
    if (count.empty()) return fallback;
    if (count.size() > 9) return 999999999L;
    return std::stol(count);
}

}  // namespace

// The keys of the text in its steps: the letter after m or ' (see
// viewer_marks.cpp), the digits of a count, the mouse wheel, then the
// command of the key: a move in the chapter, a step to another chapter,
// match or reference, a command the contents have too, or one of the text's
// other commands.
void Viewer::HandleText(const Key& key) {
    if (pending != Pending::None) {
        TakeMarkLetter(key);
        return;
    }
    if (key.code == KeyCode::Char && key.ch >= L'0' && key.ch <= L'9') {
        if (count.size() < 12) count.push_back(key.ch);
        return;
    }
    const std::wstring typed = std::exchange(count, std::wstring());
    if (key.code == KeyCode::WheelDown || key.code == KeyCode::WheelUp) {
        ScrollBy(key.code == KeyCode::WheelDown ? WheelRows : -WheelRows);
        return;
    }
    const Command command = CommandFor(Mode::Text, key);
    if (MoveInText(command, typed)) return;
    if (StepInText(command, key)) return;
    if (RunSharedCommand(command)) return;
    RunTextCommand(command);
}

// Paging, the top and the end, a line by number and N%; false for a
// command of another kind.
bool Viewer::MoveInText(Command command, const std::wstring& typed) {
    const long page = std::max(bodyRows, 1);
    const long n = CountOr(typed, 1);
    switch (command) {
        case Command::LineDown:
            ScrollBy(n);
            break;
        case Command::LineUp:
            ScrollBy(-n);
            break;
        case Command::PageDown:
            ScrollBy(page * n);
            break;
        case Command::PageUp:
            ScrollBy(-page * n);
            break;
        case Command::HalfDown:
            ScrollBy(typed.empty() ? std::max(page / 2, 1L) : n);
            break;
        case Command::HalfUp:
            ScrollBy(typed.empty() ? -std::max(page / 2, 1L) : -n);
            break;
        case Command::PageOrNextChapter:
            if (AtBottom()) {
                NextChapter(1);
            } else {
                ScrollBy(page * n);
            }
            break;
        case Command::Top:
            if (!typed.empty()) {
                GoToLine(static_cast<uint64_t>(std::max(n, 1L) - 1));
            } else if (text && !text->AtStart()) {
                TakeWindow(store.Window(current, 0, Anchor::From));
                ScrollTo(0);
            } else {
                ScrollTo(0);
            }
            break;
        case Command::Bottom:
            if (!typed.empty()) {
                GoToLine(static_cast<uint64_t>(std::max(n, 1L) - 1));
            } else {
                GoToEnd();
            }
            break;
        case Command::Percent:
            GoToPercent(typed.empty() ? 0 : n);
            break;
        default:
            return false;
    }
    return true;
}

void Viewer::GoToPercent(long percent) {
    if (!text) return;
    const uint64_t wanted = std::min<long>(percent, 100);
    if (text->Whole()) {
        ScrollTo(static_cast<size_t>(layout.size() * wanted / 100));
    } else {
        // The line that holds that byte of the chapter.
        const uint64_t byte = text->chapterBytes / 100 * wanted + text->chapterBytes % 100 * wanted / 100;
        if (!text->Holds(byte)) TakeWindow(store.Window(current, byte, Anchor::Around));
        topRow = 0;
        ScrollTo(RowOf(layout, text->LineAt(byte), 0));
    }
}

// Steps to another chapter, match, reference or place; false for a
// command of another kind.
bool Viewer::StepInText(Command command, const Key& key) {
    switch (command) {
        case Command::NextChapter:
            NextChapter(1);
            break;
        case Command::PreviousChapter:
            NextChapter(-1);
            break;
        case Command::NextOrRepeat:
            if (search && key.ch == L'n') {
                RunSearch(searchBackward, true);
            } else {
                NextChapter(1);
            }
            break;
        case Command::RepeatReverse:
            if (search) {
                RunSearch(!searchBackward, true);
            } else {
                message = L"No search to repeat";
            }
            break;
        case Command::ClearSearch:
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
        case Command::Follow:
            FollowReference();
            break;
        case Command::Back:
        case Command::Forward:
            GoInHistory(command == Command::Back);
            break;
        case Command::Contents:
            if (!split) history.Leave(Here());
            focus = Focus::Contents;
            break;
        default:
            return false;
    }
    return true;
}

// The commands of the text alone that neither move nor step: the position,
// marks, other programs, the line filter and line numbers.
void Viewer::RunTextCommand(Command command) {
    switch (command) {
        case Command::Position:
            message = PositionText();
            break;
        case Command::SetMark:
            pending = Pending::SetMark;
            message = L"Mark: type a letter";
            break;
        case Command::GoToMark:
            pending = Pending::GoToMark;
            message = L"Go to mark: type its letter (' for the place before)";
            break;
        case Command::Edit:
        case Command::Pipe:
            if (!text || !text->error.empty()) {
                message = L"This chapter cannot be shown";
            } else if (command == Command::Pipe) {
                StartPrompt(Prompt::Pipe);
            } else {
                external = External{false, "", store.Chapters()[current], text->encoding};
            }
            break;
        case Command::FilterLines:
            if (text && !text->Whole()) {
                message = L"Only a chapter of at most 512 KB can be filtered";
            } else {
                StartPrompt(Prompt::LineFilter);
            }
            break;
        case Command::LineNumbers:
            lineNumbers = !lineNumbers;
            layoutWidth = 0;
            Relayout();
            break;
        default:
            break;
    }
}

}  // namespace tome::viewer
