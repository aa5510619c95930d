// Finding a chapter of an open help file by what a user types: "#N" for the
// chapter numbered N, otherwise a name matched exactly, then without regard
// to case, then as a unique prefix.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tome/tome.h>

namespace tome::cli {

struct ChapterMatch {
    std::optional<Chapter> chapter;          // set when exactly one chapter matches
    size_t position = 0;                     // its place in Chapters(), once the whole index is read
    std::vector<const Chapter*> candidates;  // several at the first stage that matched any
    std::string message;                     // why there is no single chapter, in one line
};

// Stages, each tried only when the one before matched nothing:
//   1. "#" and decimal digits: the chapter with that number (0 is the
//      preamble, present only when the text has lines before its first heading);
//   2. the name exactly; a query longer than a stored name also matches when
//      its first 20 characters do, since names are stored cut to 20;
//   3. the name without regard to ASCII case (cut the same way);
//   4. a prefix of the name without regard to ASCII case.
// Several chapters at one stage make the query ambiguous. The preamble has no
// name and is reached by number only. A number is looked up in the index if
// it was read, else in the chapter's own records only; a name reads the
// whole index first. A fault found on the way is the message.
// At each stage a name matches as stored (its bytes) or as read with
// encoding (show's and view's --encoding, the auto rule when empty) in the
// locale's character set, the way the query was typed: "Résumé" finds a name
// stored in code page 437. The message names candidates the second way.
ChapterMatch FindChapter(HelpReader& file, const std::string& query, const std::string& encoding);
ChapterMatch FindChapter(HelpReader& file, const std::string& query);  // show's --encoding

// True for "#" and decimal digits: a query that needs no more of the index
// than the chapter's own records.
bool IsNumberQuery(const std::string& query);

}  // namespace tome::cli
