// Chapter lookup by number or by name, in stages from the strictest match on.
#include "tome/chapter_lookup.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "tome/cli_support.h"

namespace tome::cli {

// A lone "#" or something like "#12a" fails the test, so FindChapter looks it up as a name.
bool IsNumberQuery(const std::string& query) {
    if (query.size() < 2 || query[0] != '#') return false;
    for (size_t i = 1; i < query.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(query[i]))) return false;
    return true;
}

namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

ChapterMatch FindChapter(HelpReader& file, const std::string& query) {
    ChapterMatch match;
    if (IsNumberQuery(query)) {
        std::string digits = query.substr(1);
        // Nine digits reach at most 999999999, which fits uint32_t. A longer number such as
        // #4294967297 would wrap to 1 in the cast and open the wrong chapter, so it falls through
        // to the "No chapter" message.
        if (digits.size() <= 9) {
            const auto number = static_cast<uint32_t>(std::stoul(digits));
            Chapter chapter;
            bool found = false;
            if (Status status = file.FindChapter(number, chapter, found); !status.Ok()) {
                match.message = StatusText(status);
                return match;
            }
            if (found) {
                match.chapter = chapter;
                // Chapters() counts on without gaps from its first number.
                if (file.IndexRead()) match.position = number - file.Chapters().front().number;
            }
        }
        if (!match.chapter) match.message = "No chapter " + query;
        return match;
    }
    if (Status status = file.ReadIndex(); !status.Ok()) {
        match.message = StatusText(status);
        return match;
    }

    const std::string_view cut = std::string_view(query).substr(0, ChapterNameMax);
    auto exact = [&](const Chapter& c) {
        // A query of 25 characters matches a stored name equal to its first 20. For a query within
        // the limit, cut is the whole query and adds no match.
        return c.name == query || (query.size() > c.name.size() && c.name == cut);
    };
    auto folded = [&](const Chapter& c) {
        return EqualsIgnoringCase(c.name, query) ||
               (query.size() > c.name.size() && EqualsIgnoringCase(c.name, cut));
    };
    auto prefix = [&](const Chapter& c) {
        return c.name.size() >= query.size() &&
               EqualsIgnoringCase(std::string_view(c.name).substr(0, query.size()), query);
    };
    // A stage runs through all chapters before the loop ends, so duplicates are seen. With
    // chapters "Copy" and "COPY", the query "Copy" finds one at stage 0, but "copy" finds both at
    // stage 1 and is ambiguous.
    for (int stage = 0; stage < 3 && match.candidates.empty(); ++stage) {
        for (const Chapter& chapter : file.Chapters()) {
            if (chapter.number == 0) continue;  // the preamble has no name
            bool hit = stage == 0 ? exact(chapter) : stage == 1 ? folded(chapter) : prefix(chapter);
            // The candidates point into the reader's own chapter list, so they are valid only as
            // long as that list is.
            if (hit) match.candidates.push_back(&chapter);
        }
    }
    if (match.candidates.size() == 1) {
        match.chapter = *match.candidates.front();
        // The pointer's distance from the start of the list is the index; it must be taken before
        // the candidates are cleared.
        match.position = static_cast<size_t>(match.candidates.front() - file.Chapters().data());
        match.candidates.clear();
    } else if (match.candidates.empty()) {
        match.message = "No chapter named " + Quoted(query);
    } else {
        // One line that names the candidates, the first few of them.
        constexpr size_t Named = 10;
        match.message = "Chapter name " + Quoted(query) + " is ambiguous: it matches ";
        for (size_t i = 0; i < std::min(Named, match.candidates.size()); ++i) {
            const Chapter& candidate = *match.candidates[i];
            match.message += (i > 0 ? ", #" : "#") + std::to_string(candidate.number) + " " + candidate.name;
        }
        // With 13 matches, ten are named and the line ends in "and 3 more"; candidates still holds
        // all 13.
        if (match.candidates.size() > Named)
            match.message += " and " + std::to_string(match.candidates.size() - Named) + " more";
    }
    return match;
}

}  // namespace tome::cli
