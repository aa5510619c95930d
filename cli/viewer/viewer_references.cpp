// The names of other chapters in the text on the screen: choosing one with
// Tab and Shift-Tab, and following the one chosen with Enter.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

std::vector<Reference> Viewer::VisibleReferences() const {
    std::vector<Reference> found;
    if (!text || layout.empty()) return found;
    const size_t last = std::min(layout.size(), topRow + static_cast<size_t>(bodyRows));
    const Row& first = layout[topRow];
    for (uint32_t l = first.line; l <= layout[last - 1].line; ++l)
        references.FindInLine(text->lines[l], l, current, found);
    // Only those that begin on the screen.
    std::erase_if(found, [&](const Reference& r) {
        const size_t row = RowOf(layout, r.line, r.begin);
        return row < topRow || row >= last;
    });
    return found;
}

void Viewer::StepReference(int direction) {
    const std::vector<Reference> found = VisibleReferences();
    if (found.empty()) {
        chosenReference.reset();
        message = L"No chapter names on this screen";
        return;
    }
    auto key = [](const Reference& r) { return std::pair(r.line, r.begin); };
    size_t next = direction > 0 ? 0 : found.size() - 1;
    if (chosenReference) {
        for (size_t i = 0; i < found.size(); ++i) {
            const size_t at = direction > 0 ? i : found.size() - 1 - i;
            if (direction > 0 ? key(found[at]) > key(*chosenReference)
                              : key(found[at]) < key(*chosenReference)) {
                next = at;
                break;
            }
        }
    }
    chosenReference = found[next];
    message = L"Enter: go to " + store.Name(found[next].chapter);
}

// Only a chosen reference that is still on the screen is followed; else
// Enter moves a line on.
void Viewer::FollowReference() {
    const size_t row = chosenReference ? RowOf(layout, chosenReference->line, chosenReference->begin) : 0;
    if (chosenReference && row >= topRow && row < topRow + static_cast<size_t>(bodyRows)) {
        Show(Place{chosenReference->chapter, 0, 0, 0}, true);
    } else {
        chosenReference.reset();
        ScrollBy(1);
    }
}

}  // namespace tome::viewer
