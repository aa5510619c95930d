// The JSON documents of `tome list`, `tome info` and `tome search`, made by
// those very commands with their output taken as a string instead of
// written, so /api/ answers exactly what `tome ... --json` prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tome::web {

// A document and how the command ended.
struct CommandDocument {
    int exitCode = 0;
    std::string json;       // the document, as the command prints it
    std::string errors;     // its messages, "tome: ..." lines
    bool tooLarge = false;  // the document passed DocumentLimit or the match limit
};

// Bounds of one answer: a larger document is refused, not held.
constexpr size_t DocumentLimit = size_t(16) << 20;

struct SearchQuery {
    std::string pattern;
    bool ignoreCase = false;  // -i
    bool wholeWords = false;  // -w
    bool regular = false;     // -E
    bool names = false;       // --names
};

CommandDocument ListDocument(const std::vector<std::string>& paths);
CommandDocument InfoDocument(const std::vector<std::string>& paths);
// At most matchLimit matches (0: DocumentLimit alone bounds it); tooLarge
// when the search stopped there. A pattern that does not compile gives
// exitCode 2 and the reason in errors.
CommandDocument SearchDocument(const SearchQuery& query, const std::vector<std::string>& paths,
                               size_t matchLimit);

}  // namespace tome::web
