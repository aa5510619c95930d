// The search page of one file or of the whole library: the chapters whose
// names match, then the matching lines, each a link to its line in the
// chapter page with the match marked. The search is `tome search` itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/web/command_documents.h"
#include "cli/web/help_pages.h"

namespace tome::web {

// A page lists at most this many matching lines.
constexpr size_t SearchPageMatches = 200;

struct SearchTarget {
    ServedFile file;
    std::shared_ptr<const HelpSnapshot> snapshot;
};

// The lines of a chapter as searches number them (a stored line of 254
// characters joined with what follows it), decoded for display; empty when
// the chapter cannot be read.
std::vector<std::wstring> LogicalLines(const HelpSnapshot& snapshot, const Chapter& chapter);

// key: the file searched, or "" for the library.
std::string SearchPage(const SiteLinks& links, const SearchQuery& query,
                       const std::vector<SearchTarget>& targets, const std::string& key);

}  // namespace tome::web
