// The search page. The matches come from `tome search --json`; their lines
// are shown from the chapter's text decoded as on its page (the JSON text
// holds the stored bytes), and for a fixed pattern the match itself is
// marked in the line.
#include "cli/web/search_page.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/line_matcher.h"
#include "cli/viewer/display_text.h"
#include "cli/web/html_text.h"
#include "cli/web/page_frame.h"

namespace tome::web {

namespace {

using Json = nlohmann::json;

}  // namespace

// Joins stored lines back into the lines that the search counts. RunHtml puts the result into the
// offline index and SearchPage looks up hits in it, so a change in the joining shifts line numbers
// in both.
std::vector<std::wstring> LogicalLines(const HelpSnapshot& snapshot, const Chapter& chapter) {
    std::string stored;
    bool cut = false;
    std::vector<std::wstring> lines;
    if (!snapshot.ReadText(chapter, ChapterPageLimit, stored, cut).Ok()) return lines;
    const viewer::DisplayText text =
        viewer::MakeDisplayText(stored, snapshot.ChosenEncoding(), chapter.number > 0);
    const std::vector<std::string_view> storedLines = SplitStoredLines(stored);
    // A stored line of exactly StoredLineMax bytes runs on into the next one. With 254 as that
    // limit, stored lines of 254, 10 and 5 bytes give two lines: the second is appended to the
    // first, and the third, following a shorter line, starts anew. The length is taken from the
    // stored bytes because the decoded line may have another one. back() is never reached on an
    // empty vector, as continued starts false.
    bool continued = false;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        if (continued) {
            lines.back() += text.lines[i];
        } else {
            lines.push_back(text.lines[i]);
        }
        continued = i < storedLines.size() && storedLines[i].size() == StoredLineMax;
    }
    return lines;
}

namespace {

// The line with each match marked, found by the engine of the search on the
// line as it is shown (so a match never starts inside a tab's blanks).
std::string MarkedLine(const std::wstring& line, cli::LineMatcher* matcher) {
    // Matching runs on the unescaped UTF-8 text and each piece is escaped after cutting. Were the
    // line escaped first, the pattern "lt" would match inside the escape of a "<". The offsets
    // from Find are bytes of this same string.
    const std::string shown = Utf8FromWide(line);
    if (matcher == nullptr) return EscapeHtml(shown);
    std::string out;
    size_t at = 0, from = 0, begin = 0, end = 0;
    while (from <= shown.size() && matcher->Find(shown, from, begin, end)) {
        // at stays where it is, so the text passed over is still copied later; without the step of
        // one the loop would find the same empty match forever. With the regex x* on "abx", the
        // empty matches at 0 and 1 are skipped, then 2 to 3 is marked with "ab" copied before it.
        if (end == begin) {  // an empty match marks nothing; look on after it
            from = end + 1;
            continue;
        }
        out += EscapeHtml(std::string_view(shown).substr(at, begin - at));
        out += "<mark>" + EscapeHtml(std::string_view(shown).substr(begin, end - begin)) + "</mark>";
        at = from = end;
    }
    return out + EscapeHtml(std::string_view(shown).substr(at));
}

// Finds the target for a path named in the search results, comparing it as text with the path that
// was handed to the search. The pointer goes into targets and holds as long as that vector is
// unchanged; null means no such target.
const SearchTarget* TargetOf(const std::vector<SearchTarget>& targets, const std::string& path) {
    for (const SearchTarget& target : targets)
        if (target.file.path == path) return &target;
    return nullptr;
}

}  // namespace

std::string SearchPage(const SiteLinks& links, const SearchQuery& query,
                       const std::vector<SearchTarget>& targets, const std::string& key) {
    PageFrame frame;
    // A key with no target behind it is shown as it was given, since there is no file name to use;
    // the trail then skips the file's link too.
    const std::string where = key.empty() ? "the library" : targets.empty() ? key : targets.front().file.name;
    frame.title = query.pattern.empty() ? "Search " + where : query.pattern + " - search " + where;
    frame.trail.push_back({"Library", links.Library()});
    if (!key.empty() && !targets.empty())
        frame.trail.push_back({targets.front().file.name, links.Contents(targets.front().file.key)});
    frame.trail.push_back({"Search", ""});
    // The values follow the field order of SearchForm, so reordering that struct would silently
    // mix up the flags. The form comes back filled with the query just made.
    frame.search = {
        links.Search(key), query.pattern, query.ignoreCase, query.wholeWords, query.regular, "", ""};
    if (!key.empty() && !links.exported) {
        frame.search.nameSearch = links.NameSearch(key);
        frame.search.chapterBase = links.Contents(key);
    }
    std::string page = PageStart(links, frame);
    page += "<h1>Search " + EscapeHtml(where) + "</h1>\n";
    if (query.pattern.empty()) {
        page += "<p>Type a pattern above: a fixed string, or a regular expression with <em>regex</em>.</p>\n";
        return page + PageEnd(links);
    }
    std::vector<std::string> paths;
    for (const SearchTarget& target : targets)
        paths.push_back(target.file.path);

    // The same query runs twice, once over chapter names and once over lines, each held to
    // SearchPageMatches. Both get the paths alone, which is why hits are led back to their targets
    // by path.
    SearchQuery names = query;
    names.names = true;
    const CommandDocument nameResults = SearchDocument(names, paths, SearchPageMatches);
    const CommandDocument lineResults = SearchDocument(query, paths, SearchPageMatches);
    // Exit code 2 means the search itself was refused, so the page shows the reason and no
    // results. The command's prefix and final newlines are cut: "tome: bad pattern" plus a newline
    // becomes "bad pattern".
    if (lineResults.exitCode == 2) {
        std::string reason = lineResults.errors;
        if (reason.rfind("tome: ", 0) == 0) reason.erase(0, 6);
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        page += "<p class=\"error\">" + EscapeHtml(reason) + "</p>\n";
        return page + PageEnd(links);
    }
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // for which is_object() is false, and the page then reads as having no matches.
    const Json nameDocument = Json::parse(nameResults.json, nullptr, false);
    const Json lineDocument = Json::parse(lineResults.json, nullptr, false);

    auto chapterLink = [&](const SearchTarget& target, uint32_t number) {
        return links.Chapter(target.file.key, number);
    };
    if (nameDocument.is_object() && !nameDocument["chapters"].empty()) {
        page += "<h2>Chapters</h2>\n<ul class=\"names\">\n";
        for (const Json& hit : nameDocument["chapters"]) {
            const SearchTarget* target = TargetOf(targets, hit["file"].get<std::string>());
            if (!target) continue;
            const uint32_t number = hit["chapter"]["number"].get<uint32_t>();
            // Hits carry chapter numbers, but Name, ChapterTitle and Chapters() go by position. A
            // negative position means the snapshot has no such chapter, and the hit is left out.
            const long position = target->snapshot->PositionOf(number);
            if (position < 0) continue;
            page += "<li><a href=\"" + EscapeHtml(chapterLink(*target, number)) + "\">" +
                    EscapeHtml(ChapterTitle(*target->snapshot, static_cast<size_t>(position))) + "</a>";
            if (key.empty()) page += " <span class=\"file\">" + EscapeHtml(target->file.name) + "</span>";
            page += "</li>\n";
        }
        page += "</ul>\n";
    }
    page += "<h2>Lines</h2>\n";
    if (!lineDocument.is_object() || lineDocument["matches"].empty()) {
        page += "<p>No line matches.</p>\n";
        if (!lineResults.errors.empty())
            page += "<p class=\"error\">" + EscapeHtml(lineResults.errors) + "</p>\n";
        return page + PageEnd(links);
    }
    if (lineResults.tooLarge)
        page += "<p class=\"note\">The first " + std::to_string(SearchPageMatches) +
                " matching lines; narrow the search for the others.</p>\n";
    page += "<ol class=\"matches\">\n";
    // The search's own rules mark the matches (an inverted search has none).
    cli::LineMatcher markerMatcher;
    cli::MatchRules rules;
    rules.patterns = {query.pattern};
    rules.regular = query.regular;
    rules.ignoreCase = query.ignoreCase;
    rules.wholeWords = query.wholeWords;
    std::string markError;
    // If the pattern does not compile here, marker is null and MarkedLine shows the lines escaped
    // but unmarked.
    cli::LineMatcher* marker = markerMatcher.Compile(rules, markError) ? &markerMatcher : nullptr;
    // Matches come in text order: each chapter is decoded once, and only
    // one is held at a time.
    const SearchTarget* decodedTarget = nullptr;
    uint32_t decodedNumber = 0;
    std::vector<std::wstring> lines;
    for (const Json& hit : lineDocument["matches"]) {
        const SearchTarget* target = TargetOf(targets, hit["file"].get<std::string>());
        if (!target) continue;
        const uint32_t number = hit["chapter"]["number"].get<uint32_t>();
        const uint64_t line = hit["line"].get<uint64_t>();
        const long position = target->snapshot->PositionOf(number);
        if (position < 0) continue;
        if (target != decodedTarget || number != decodedNumber) {
            lines = LogicalLines(*target->snapshot, target->snapshot->Chapters()[position]);
            decodedTarget = target;
            decodedNumber = number;
        }
        // Line numbers start at 1. The test for 0 keeps line - 1 from wrapping round, and the
        // upper bound covers a chapter that could not be read, whose lines are empty; the link is
        // then shown with no text. MarkedLine has already escaped its result, so it goes into the
        // page as it is.
        const std::string shown =
            line >= 1 && line <= lines.size() ? MarkedLine(lines[line - 1], marker) : "";
        page +=
            "<li><a href=\"" + EscapeHtml(chapterLink(*target, number) + "#L" + std::to_string(line)) + "\">";
        if (key.empty()) page += EscapeHtml(target->file.name) + " ";
        page += EscapeHtml(ChapterTitle(*target->snapshot, static_cast<size_t>(position))) + ":" +
                std::to_string(line) + "</a> <code>" + shown + "</code></li>\n";
    }
    page += "</ol>\n";
    return page + PageEnd(links);
}

}  // namespace tome::web
