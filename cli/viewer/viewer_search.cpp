// The search through the chapters, run in the background: where it starts,
// taking its result when it ends, stopping it, and the line numbers of a
// large chapter counted meanwhile.
#include "cli/viewer/viewer_model.h"

namespace tome::viewer {

// The search starts at the top of the screen, or just past the match on show
// (before it, backward), so that n steps from match to match. It runs in the
// background; Poll takes its result.
void Viewer::RunSearch(bool backward, bool repeat) {
    searchBackward = repeat ? searchBackward : backward;
    TextPlace from;
    if (match && match->chapter == current) {
        from = *match;
        if (!backward) ++from.offset;
    } else if (current != Place::Contents && !(focus == Focus::Contents && !split)) {
        const Place top = TopPlace();
        from = {current, top.line, top.offset, top.byte};
    } else {
        from = {entries.empty() ? 0 : entries[selected], 0, 0, 0};
    }
    searching.reset();
    searching = std::make_unique<SearchTask>(store, *search, from, backward);
    lastBackward = backward;
    if (searching->Done()) Poll();
}

bool Viewer::Poll() {
    // The line numbers of a large chapter, once the count has passed the window.
    bool changed = false;
    if (text && firstLine == DisplayText::UnknownLine && text->error.empty() && current < store.Count() &&
        ChapterStore::Large(store.Chapters()[current])) {
        if (std::optional<uint64_t> counted = store.LineAt(current, text->startByte)) {
            firstLine = *counted;
            changed = true;
        }
    }
    if (!searching || !searching->Done()) return changed;
    const SearchResult result = searching->Wait();
    searching.reset();
    FinishSearch(result);
    return true;
}

void Viewer::WaitForSearch() {
    if (!searching) return;
    searching->Wait();
    Poll();
}

void Viewer::StopSearch() {
    if (!searching) return;
    searching->Cancel();
    searching.reset();
    message = L"Search stopped";
}

void Viewer::FinishSearch(const SearchResult& result) {
    const bool backward = lastBackward;
    std::wstring unreadable;
    if (result.unreadable > 0)
        unreadable = L" (" + std::to_wstring(result.unreadable) + L" chapters could not be read)";
    if (result.cancelled) {
        message = L"Search stopped";
        return;
    }
    if (result.outOfMemory) {
        message = L"The search ran out of memory";
        return;
    }
    if (!result.found) {
        message = L"Pattern not found: " + search->text + unreadable;
        return;
    }
    const TextPlace hit = result.place;
    if (hit.chapter != current || focus != Focus::Text) {
        Show(Place{hit.chapter, 0, 0, 0}, true);
    }
    match = hit;
    ShowByte(hit.byte, hit.offset, false);
    if (result.wrapped)
        message = backward ? L"Search wrapped around the start" : L"Search wrapped around the end";
    message += unreadable;
}

}  // namespace tome::viewer
