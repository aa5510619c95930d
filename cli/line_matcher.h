// The matching of `tome search`: fixed strings by default, matched as fixed
// strings (tome/fixed_strings.h), regular expressions with -E through PCRE2
// (8-bit, bytes not UTF-8, so any help text matches as it is stored); without
// regard to ASCII case with -i, whole words (a match neither preceded nor
// followed by a letter, digit or underscore) with -w, whole lines with -x,
// any of several patterns, the lines that do not match with -v.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tome::cli {

class FixedStrings;

struct MatchRules {
    std::vector<std::string> patterns;  // a line matches when any of them does
    bool regular = false;               // -E: patterns are regular expressions
    bool ignoreCase = false;            // -i
    bool wholeWords = false;            // -w
    bool wholeLines = false;            // -x: the match is the whole line
    bool invert = false;                // -v: a line matches when no pattern does
    uint32_t matchLimit = 0;            // -E: PCRE2's match limit for the first try; 0: its default
};

class LineMatcher {
  public:
    LineMatcher();
    LineMatcher(const LineMatcher&) = delete;
    LineMatcher& operator=(const LineMatcher&) = delete;
    ~LineMatcher();

    // False, with a one-line reason, for a pattern that does not compile.
    bool Compile(const MatchRules& rules, std::string& error);
    // 1 when the line matches, 0 when not, -1 (with a reason) when the
    // matcher could not decide (a regular expression that needs more
    // backtracking than any limit allows, by every way of matching tried).
    int Match(std::string_view line, std::string& error);
    // Where a pattern matches in line at or after from: [begin, end), for a
    // display that marks the matches (tome serve); false when none does
    // (or the matcher gave up). The rules' invert plays no part here.
    bool Find(std::string_view line, size_t from, size_t& begin, size_t& end);

    // For a scan over many lines at once: true when a line can match only
    // where one of the fixed strings occurs in it (fixed strings, not -v).
    bool FindsCandidates() const;
    // Then the offset in text of the first occurrence of any string, or
    // npos: a line that ends before it does not match. text may hold many
    // lines, each ended by a carriage return (no string holds one).
    size_t FirstCandidate(std::string_view text) const;
    // True when a line that holds a candidate matches for that alone (no
    // -w or -x to check).
    bool CandidateDecides() const { return FindsCandidates() && !rules.wholeWords && !rules.wholeLines; }
    // True when every pattern is ASCII: it then matches a text's stored
    // bytes exactly where it matches the same text converted to UTF-8.
    bool PatternsAscii() const { return patternsAscii; }

  private:
    int MatchFixed(std::string_view line) const;
    bool FindFixed(std::string_view line, size_t from, size_t& begin, size_t& end) const;
    int MatchRegular(std::string_view line, std::string& error);

    MatchRules rules;
    bool patternsAscii = true;
    // Fixed strings.
    std::unique_ptr<FixedStrings> fixed;         // the strings that are not empty
    bool emptyString = false;                    // one of them is empty: it occurs everywhere
    std::unordered_set<std::string> wholeLines;  // -x: the strings, folded for -i
    // Regular expressions.
    void* code = nullptr;            // pcre2_code_8
    void* matchData = nullptr;       // pcre2_match_data_8
    void* firstContext = nullptr;    // pcre2_match_context_8: the first try's limits
    void* lenientContext = nullptr;  // pcre2_match_context_8 with larger limits
    std::vector<int> dfaWorkspace;
    bool dfaRuns = true;    // the DFA matcher can run the pattern, as far as we know
    bool dfaFirst = false;  // the pattern has reached the backtracking limit: DFA first
};

}  // namespace tome::cli
