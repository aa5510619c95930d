// The help screen: the keys of the viewer, made from the key table and
// wrapped to the screen, paged with the usual keys.
#include "cli/viewer/viewer_model.h"

#include <algorithm>

namespace tome::viewer {

// Keys of no command on the help screen leave it, as the status line says.
void Viewer::HandleHelp(const Key& key) {
    const size_t lines = helpLines.size();
    const size_t height = static_cast<size_t>(bodyRows);
    const size_t maxTop = lines > height ? lines - height : 0;
    switch (CommandFor(Mode::Help, key)) {
        case Command::LineDown:
            helpTop = std::min(helpTop + 1, maxTop);
            return;
        case Command::LineUp:
            helpTop = helpTop > 0 ? helpTop - 1 : 0;
            return;
        case Command::PageDown:
            helpTop = std::min(helpTop + height, maxTop);
            return;
        case Command::PageUp:
            helpTop = helpTop > height ? helpTop - height : 0;
            return;
        default:
            break;
    }
    showingHelp = false;
}

void Viewer::RenderHelp(Screen& screen) {
    for (int r = 0; r < bodyRows; ++r) {
        const size_t at = helpTop + static_cast<size_t>(r);
        if (at >= helpLines.size()) break;
        const bool title = at == 0 || (!helpLines[at].empty() && helpLines[at][0] != L' ');
        screen.Put(r, 1, helpLines[at], title ? AttrBold : 0, cols);
    }
}

}  // namespace tome::viewer
