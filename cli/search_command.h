// `tome search`: the lines, or chapter names, that match a pattern, with the
// habits of grep: fixed strings or -E, patterns from -e or -f, -i, -w, -x,
// -v, -c, -l, -q, context lines; exit code 1 when nothing matched, 2 after
// trouble (a file, a block or a line that could not be searched).
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/line_matcher.h"

namespace tome::cli {

struct SearchOptions {
    std::vector<std::string> arguments;     // PATTERN FILE..., or FILE... with -e
    MatchRules rules;                       // rules.patterns from -e and -f, else the first argument
    std::vector<std::string> patternFiles;  // -f: patterns one a line
    bool fixedStrings = false;              // -F: accepted; the default unless -E
    bool names = false;                     // --names: match chapter names, read only the index
    bool count = false;                     // -c: matching lines per chapter
    bool chaptersOnly = false;              // -l: the chapters that match
    bool textLineNumbers = false;           // -n: number lines in the whole text
    std::string numbering;                  // --numbering: unpacked (default), input, stored
    bool withFileName = false;              // -H: name the file even when there is one
    bool noFileName = false;                // --no-filename
    bool silent = false;                    // -q: no output; the exit code tells
    std::string after, before, context;     // -A, -B, -C as typed
    size_t stopAfter = 0;                   // with --json: stop after this many matches (0: none), for
                                            // a caller whose memory is bounded (tome serve)
    CommonFlags flags;
};

// Exit codes of search, as grep has them.
constexpr int ExitNoMatch = 1;
constexpr int ExitTrouble = 2;

int RunSearch(const SearchOptions& options);

void AddSearchCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
