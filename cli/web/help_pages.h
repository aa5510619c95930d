// The pages of a help library: the library itself, a file's contents, a
// chapter, and the page shown when something cannot be read. The server
// and the export make the same pages; only their links differ (SiteLinks).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/web/help_snapshot.h"
#include "cli/web/served_library.h"
#include "cli/web/site_links.h"

namespace tome::web {

// A chapter page shows at most this many stored bytes of its chapter (a
// chapter may hold up to 16 MB); the rest is named, with the command that
// shows it.
constexpr size_t ChapterPageLimit = size_t(4) << 20;

struct LibraryEntry {
    ServedFile file;
    std::shared_ptr<const HelpSnapshot> snapshot;  // null when it could not be opened
    std::string error;                             // why, then
};

std::string LibraryPage(const SiteLinks& links, const std::vector<LibraryEntry>& entries);
std::string ContentsPage(const SiteLinks& links, const ServedFile& file, const HelpSnapshot& snapshot);

struct ChapterPage {
    std::string page;
    std::string error;  // set when the chapter could not be read: the page says so
};
ChapterPage MakeChapterPage(const SiteLinks& links, const ServedFile& file, const HelpSnapshot& snapshot,
                            size_t position);

std::string ErrorPage(const SiteLinks& links, const std::string& title, const std::string& message);

// How a chapter is called on pages: "#N Name", "#0 (preamble)".
std::string ChapterTitle(const HelpSnapshot& snapshot, size_t position);

}  // namespace tome::web
