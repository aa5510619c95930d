// The matching of `tome search`, through PCRE2 (8-bit, bytes not UTF-8, so
// any help text matches as it is stored): fixed strings by default, regular
// expressions with -E, without regard to ASCII case with -i, whole words
// (a match neither preceded nor followed by a letter, digit or underscore)
// with -w, whole lines with -x, any of several patterns with -e, the lines
// that do not match with -v.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tome::cli {

struct MatchRules {
    std::vector<std::string> patterns;  // a line matches when any of them does
    bool regular = false;               // -E: patterns are regular expressions
    bool ignoreCase = false;            // -i
    bool wholeWords = false;            // -w
    bool wholeLines = false;            // -x: the match is the whole line
    bool invert = false;                // -v: a line matches when no pattern does
};

class LineMatcher {
  public:
    LineMatcher() = default;
    LineMatcher(const LineMatcher&) = delete;
    LineMatcher& operator=(const LineMatcher&) = delete;
    ~LineMatcher();

    // False, with a one-line reason, for a pattern that does not compile.
    bool Compile(const MatchRules& rules, std::string& error);
    // 1 when the line matches, 0 when not, -1 (with a reason) when the
    // matcher gave up on it (a pattern that backtracks without end).
    int Match(std::string_view line, std::string& error);
    // Where a pattern matches in line at or after from: [begin, end), for a
    // display that marks the matches (tome serve); false when none does
    // (or the matcher gave up). The rules' invert plays no part here.
    bool Find(std::string_view line, size_t from, size_t& begin, size_t& end);

  private:
    void* code = nullptr;       // pcre2_code_8
    void* matchData = nullptr;  // pcre2_match_data_8
    bool invert = false;
};

}  // namespace tome::cli
