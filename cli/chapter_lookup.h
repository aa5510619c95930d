// Finding a chapter of an open help file by what a user types, with the
// library's lookup (FindChapterByName, <tome/text.h>) and the chapter names
// read as the user sees them: in the locale's character set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tome/tome.h>

namespace tome::cli {

struct ChapterMatch {
    std::optional<Chapter> chapter;   // set when exactly one chapter matches
    size_t position = 0;              // its place in Chapters(), once the whole index is read
    std::vector<Chapter> candidates;  // several at the first stage that matched any
    std::string message;              // why there is no single chapter, in one line
};

// The library's rules, names read with encoding (show's and view's
// --encoding, the auto rule when empty) in the locale's character set, the
// way the query was typed: "Résumé" finds a name stored in code page 437.
// The message names candidates the same way; a fault found on the way is
// the message.
ChapterMatch FindChapter(HelpReader& file, const std::string& query, const std::string& encoding);
ChapterMatch FindChapter(HelpReader& file, const std::string& query);  // show's --encoding

}  // namespace tome::cli
