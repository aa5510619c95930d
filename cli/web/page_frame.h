// What every page shares: the head (stylesheet, script, the prev/next/
// contents relations that the keys follow), the bar with the way back and
// the search form, and the keys box. The page's own content goes between
// PageStart and PageEnd.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/web/site_links.h"

namespace tome::web {

// The options of a search as the form carries them (the flags of `tome search`).
struct SearchForm {
    std::string action;  // where the form goes
    std::string query;   // as typed, UTF-8
    bool ignoreCase = false, wholeWords = false, regular = false;
    std::string nameSearch;   // the URL the box asks for chapter names as the user types, or ""
    std::string chapterBase;  // with nameSearch: a chapter's link is this and its number
};

struct PageFrame {
    std::string title;  // UTF-8, not escaped
    // The way back from the library to this page: (label, link); the last
    // one is the page itself and has no link.
    std::vector<std::pair<std::string, std::string>> trail;
    std::string previous, next, contents;  // links, "" when none
    SearchForm search;
};

std::string PageStart(const SiteLinks& links, const PageFrame& frame);
std::string PageEnd(const SiteLinks& links);

// The Content-Security-Policy of every page: scripts and styles only from
// the site's own files, so nothing written into a page from a help file can
// run, even if it escaped the escaping.
extern const char* const PagePolicy;

// Pages are UTF-8 whatever the user's terminal: the character rules of the
// text's display form (which characters show, their widths, which are
// letters for the references) are taken from a UTF-8 locale, not from the
// one the program was started in. Called once, before any thread starts.
void UsePageLocale();

}  // namespace tome::web
