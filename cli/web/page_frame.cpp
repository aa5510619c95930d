// The frame of every page. Without its script a page is complete: links,
// the search form and the contents all work; the script adds the keys, the
// filters and the suggestions.
#include "cli/web/page_frame.h"

#include <clocale>
#include <cstring>

#include "cli/web/html_text.h"

namespace tome::web {

// Without 'unsafe-inline' the browser refuses inline scripts, style attributes and event handlers,
// so new behaviour or styling has to go into tome.js or tome.css. RunServe sends the same string
// as a header.
const char* const PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

void UsePageLocale() {
    // A null second argument asks for the current locale without changing it. One that is already
    // UTF-8, such as de_DE.UTF-8 or de_DE.utf8, is kept; "C", for example, is replaced by C.UTF-8.
    // LC_CTYPE alone is touched, so number formats and messages stay as they were.
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    if (now != nullptr && (std::strstr(now, "UTF-8") != nullptr || std::strstr(now, "utf8") != nullptr))
        return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

namespace {

// An empty link writes nothing, so the first chapter, say, simply has no prev relation for the
// keys to follow.
void AddRelation(std::string& page, const char* relation, const std::string& link) {
    if (link.empty()) return;
    page += "<link rel=\"";
    page += relation;
    page += "\" href=\"" + EscapeHtml(link) + "\">\n";
}

// name and label are written without escaping and must stay literals. A form sends a ticked box as
// name=1 and leaves an unticked one out of the URL.
void AddCheckbox(std::string& page, const char* name, const char* label, bool on) {
    page += "<label><input type=\"checkbox\" name=\"";
    page += name;
    page += "\" value=\"1\"";
    page += on ? " checked" : "";
    page += "> ";
    page += label;
    page += "</label>\n";
}

}  // namespace

// Escapes the texts and links of the frame itself, so callers pass them raw. The result ends
// inside an open main element, which PageEnd closes; a page needs both, in that order.
std::string PageStart(const SiteLinks& links, const PageFrame& frame) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // A file opened from disk has no headers: the policy comes with the page.
    if (links.exported)
        page += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(PagePolicy) + "\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + EscapeHtml(frame.title) + "</title>\n";
    page += "<link rel=\"stylesheet\" href=\"" + EscapeHtml(links.Asset("tome.css")) + "\">\n";
    AddRelation(page, "prev", frame.previous);
    AddRelation(page, "next", frame.next);
    AddRelation(page, "contents", frame.contents);
    // defer lets the script run once the whole page is parsed, when the tables and forms it works
    // on exist.
    page += "<script src=\"" + EscapeHtml(links.Asset("tome.js")) + "\" defer></script>\n";
    page += "</head>\n<body>\n<header>\n<nav class=\"trail\">";
    for (size_t i = 0; i < frame.trail.size(); ++i) {
        const auto& [label, link] = frame.trail[i];
        if (i > 0) page += " &rsaquo; ";
        if (link.empty()) {
            page += "<span>" + EscapeHtml(label) + "</span>";
        } else {
            page += "<a href=\"" + EscapeHtml(link) + "\">" + EscapeHtml(label) + "</a>";
        }
    }
    page += "</nav>\n";
    const SearchForm& search = frame.search;
    page += "<form class=\"search\" role=\"search\" method=\"get\" action=\"" + EscapeHtml(search.action) +
            "\">\n";
    page +=
        "<input id=\"q\" name=\"q\" type=\"search\" placeholder=\"Search (/)\" autocomplete=\"off\" "
        "value=\"" +
        EscapeHtml(search.query) + "\"";
    // The suggestion attributes and the datalist below depend on the same test: the list attribute
    // refers to the id "names". The datalist starts empty and is left for the script to fill.
    if (!search.nameSearch.empty())
        page += " data-names=\"" + EscapeHtml(search.nameSearch) + "\" data-base=\"" +
                EscapeHtml(search.chapterBase) + "\" list=\"names\"";
    page += ">\n";
    if (!search.nameSearch.empty()) page += "<datalist id=\"names\"></datalist>\n";
    AddCheckbox(page, "i", "ignore case", search.ignoreCase);
    AddCheckbox(page, "w", "words", search.wholeWords);
    AddCheckbox(page, "E", "regex", search.regular);
    page += "<button type=\"submit\">Search</button>\n</form>\n</header>\n<main>\n";
    return page;
}

// The keys box starts hidden and the footer shows a short form of it. Both texts are fixed, so a
// changed key in the script has to be changed in both.
std::string PageEnd(const SiteLinks&) {
    return "</main>\n<aside id=\"keys\" hidden>\n<h2>Keys</h2>\n<dl>\n"
           "<dt>/</dt><dd>search</dd>\n<dt>n</dt><dd>next chapter</dd>\n<dt>p</dt><dd>previous chapter</dd>\n"
           "<dt>t</dt><dd>contents</dd>\n<dt>?</dt><dd>these keys (again to close)</dd>\n</dl>\n</aside>\n"
           "<footer>Keys: <kbd>/</kbd> search, <kbd>n</kbd> <kbd>p</kbd> next and previous chapter, "
           "<kbd>t</kbd> contents, <kbd>?</kbd> keys</footer>\n</body>\n</html>\n";
}

}  // namespace tome::web
