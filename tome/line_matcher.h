// The matching of `tome search`, through PCRE2 (8-bit, bytes not UTF-8, so
// any help text matches as it is stored): fixed strings by default, regular
// expressions with -E, without regard to ASCII case with -i, whole words
// (a match neither preceded nor followed by a letter, digit or underscore)
// with -w, any of several patterns with -e.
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

  private:
    void* code = nullptr;       // pcre2_code_8
    void* matchData = nullptr;  // pcre2_match_data_8
};

}  // namespace tome::cli
