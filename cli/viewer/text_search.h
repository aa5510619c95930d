// Search in the viewer: a plain-text pattern or a regular expression,
// matched in the display form of each line, ignoring case unless the pattern holds a capital (as less -i
// does), from a place forward or backward through the following chapters and
// around the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/viewer/display_text.h"

namespace tome::viewer {

// A compiled regular expression (PCRE2, the syntax of tome search -E),
// shared by the copies of a pattern; matched in UTF-32 display text.
struct CompiledExpression;

struct SearchPattern {
    std::wstring text;
    bool foldCase = true;
    bool regular = false;  // text is a regular expression
    std::shared_ptr<const CompiledExpression> expression;
};

// foldCase unless text holds an upper-case letter; with regular, the
// expression compiled, or nothing with why set when it does not compile.
SearchPattern MakePattern(std::wstring text);
std::optional<SearchPattern> MakeExpression(std::wstring text, std::wstring& why);

// The first match that starts at from or later; npos when none. length
// (when given) gets the match's length in characters.
size_t FindForward(const SearchPattern& pattern, std::wstring_view line, size_t from,
                   size_t* length = nullptr);
// The last match that starts before before; npos when none.
size_t FindBackward(const SearchPattern& pattern, std::wstring_view line, size_t before,
                    size_t* length = nullptr);

// A position in the file: character offset of a line of a chapter. The
// line is known by the byte its line starts at; its number may be unknown
// in a large chapter (DisplayText::UnknownLine).
struct TextPlace {
    size_t chapter = 0;
    uint64_t line = 0;
    uint32_t offset = 0;
    uint64_t byte = 0;
};

struct SearchResult {
    bool found = false;
    TextPlace place;        // start of the match
    bool wrapped = false;   // it lies past the end (forward) or before the start (backward)
    size_t unreadable = 0;  // chapters that could not be read and were passed over
    bool cancelled = false;
    bool outOfMemory = false;  // it could not go on: nothing is known about the rest
};

// The text of a chapter for the search: forward, the part that begins at
// byte (the line that starts there and the next ones); backward, the part
// that ends at byte (lines that start before it). The whole text of a small
// chapter serves for both. A text without lines may pass over bytes that
// hold no match. Null or a text with an error: the chapter cannot be read.
using ChapterTextSource =
    std::function<std::shared_ptr<const DisplayText>(size_t chapter, uint64_t byte, bool backward)>;
// Asked between the parts of the text; true stops the search.
using SearchCancelled = std::function<bool()>;

// Searches forward from from (a match at from counts) through the later
// chapters, then from the first chapter back to from; backward from before
// from (a match at from does not count) through the earlier chapters, then
// from the last chapter down to from (where a match at from counts, so that
// a file with one match finds it again either way).
SearchResult SearchChapters(const SearchPattern& pattern, size_t chapterCount, TextPlace from, bool backward,
                            const ChapterTextSource& textOf, const SearchCancelled& cancelled = {});

}  // namespace tome::viewer
