// Marks and the history of places: the letter that sets or goes to a mark,
// and going back and forward through the places visited.
#include "cli/viewer/viewer_model.h"

namespace tome::viewer {

// The letter after m (set a mark) or ' (go to one; '' goes back to the
// place before).
void Viewer::TakeMarkLetter(const Key& key) {
    const Pending was = std::exchange(pending, Pending::None);
    if (key.code != KeyCode::Char) return;
    if (was == Pending::SetMark) {
        marks[key.ch] = Here();
        message = L"Mark " + std::wstring(1, key.ch) + L" set";
    } else if (key.ch == L'\'') {
        std::optional<Place> there = history.Back(Here());
        if (there) Show(*there, false);
    } else if (auto it = marks.find(key.ch); it != marks.end()) {
        Show(it->second, true);
    } else {
        message = L"No mark " + std::wstring(1, key.ch);
    }
}

void Viewer::GoInHistory(bool back) {
    std::optional<Place> there = back ? history.Back(Here()) : history.Forward(Here());
    if (there) {
        Show(*there, false);
    } else {
        message = back ? L"Nothing to go back to" : L"Nothing to go forward to";
    }
}

}  // namespace tome::viewer
