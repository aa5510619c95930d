// Chapter lookup for the tool's commands: the library's, with names read in
// the locale's character set and its failures in the tool's words.
#include "cli/chapter_lookup.h"

#include <tome/text.h>

#include "cli/cli_support.h"
#include "cli/show_output.h"

namespace tome::cli {

ChapterMatch FindChapter(HelpReader& file, const std::string& query) {
    return FindChapter(file, query, CommandDisplayOptions().encoding);
}

ChapterMatch FindChapter(HelpReader& file, const std::string& query, const std::string& encoding) {
    const ChapterNameReading inLocale = [&encoding](std::string_view stored) {
        return NameInLocale(stored, encoding);
    };
    ChapterMatch match;
    ChapterLookup lookup;
    if (Status status = FindChapterByName(file, query, inLocale, lookup); !status.Ok()) {
        match.message = StatusText(status);
        return match;
    }
    if (lookup.found) {
        match.chapter = lookup.chapter;
        match.position = lookup.position;
    } else {
        match.message = LookupMessage(query, lookup, inLocale);
        match.candidates = std::move(lookup.candidates);
    }
    return match;
}

}  // namespace tome::cli
