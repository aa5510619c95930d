// Chapter lookup by number or by name, in stages from the strictest match on.
#include "tome/chapter_lookup.h"

#include <tome/text.h>

#include "tome/cli_support.h"

namespace tome::cli {

bool IsNumberQuery(const std::string& query) {
    return IsChapterNumberQuery(query);
}

// The stages and the messages are the library's (tome/text.h), so that show,
// view and every program on the library find the same chapter.
ChapterMatch FindChapter(HelpReader& file, const std::string& query) {
    ChapterMatch match;
    ChapterLookup lookup;
    if (Status status = FindChapterByName(file, query, lookup); !status.Ok()) {
        match.message = StatusText(status);
        return match;
    }
    if (lookup.found) {
        match.chapter = lookup.chapter;
        match.position = lookup.position;
        return match;
    }
    // Chapters() counts on without gaps from its first number, and a name
    // lookup has read all of it.
    for (const Chapter& candidate : lookup.candidates)
        match.candidates.push_back(&file.Chapters()[candidate.number - file.Chapters().front().number]);
    match.message = LookupMessage(query, lookup);
    return match;
}

}  // namespace tome::cli
