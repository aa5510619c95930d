// Fixed strings are found by FixedStrings; -w then takes any occurrence that
// has no word character on either side (every occurrence is tried, so a
// string that fails as part of a longer word is still found further on, as
// grep -w does), and -x a line equal to one of the strings. A string that
// holds a carriage return never matches: no line holds one.
//
// Regular expressions become one PCRE2 expression, each wrapped for -w in
// look-arounds that refuse a word character on either side, all joined as
// alternatives. PCRE2 tries every way a pattern can match before it says no,
// up to a limit on its work; a line that reaches it is decided by PCRE2's
// DFA matcher, which tries all ways side by side and needs no backtracking,
// and, for a pattern the DFA matcher cannot run (back references), by the
// interpreter with ten times the limits. Only a line that all of them
// give up on stays undecided.
#include "cli/line_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "cli/fixed_strings.h"

namespace tome::cli {

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain =
            byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!plain) out.push_back('\\');  // a backslash before a non-alphanumeric is that character
        out.push_back(c);
    }
    return out;
}

std::string Expression(const MatchRules& rules) {
    std::string expression;
    for (size_t i = 0; i < rules.patterns.size(); ++i) {
        std::string one = rules.regular ? rules.patterns[i] : Escaped(rules.patterns[i]);
        if (rules.wholeLines) {
            one = "^(?:" + one + ")$";
        } else if (rules.wholeWords) {
            one = "(?<!\\w)(?:" + one + ")(?!\\w)";
        }
        if (i > 0) expression += "|";
        expression += rules.patterns.size() > 1 ? "(?:" + one + ")" : one;
    }
    return expression;
}

// PCRE2's word characters in its default tables: ASCII letters, digits, "_".
bool WordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string Folded(std::string_view text, bool ignoreCase) {
    std::string out(text);
    if (ignoreCase) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The results by which PCRE2 says it stopped short of an answer.
bool GaveUp(int result) {
    return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT ||
           result == PCRE2_ERROR_HEAPLIMIT || result == PCRE2_ERROR_JIT_STACKLIMIT ||
           result == PCRE2_ERROR_NOMEMORY || result == PCRE2_ERROR_DFA_WSSIZE ||
           result == PCRE2_ERROR_DFA_RECURSE;
}

std::string PcreMessage(int code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(code, text, sizeof text);
    return reinterpret_cast<const char*>(text);
}

constexpr size_t DfaWorkspaceStart = 1000;  // ints, PCRE2's own suggestion
constexpr size_t DfaWorkspaceMax = 1 << 22;
constexpr uint32_t LenientFactor = 10;  // the limits of the last try, against the first

}  // namespace

LineMatcher::LineMatcher() = default;

LineMatcher::~LineMatcher() {
    pcre2_match_context_free(static_cast<pcre2_match_context*>(lenientContext));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(firstContext));
    pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData));
    pcre2_code_free(static_cast<pcre2_code*>(code));
}

bool LineMatcher::Compile(const MatchRules& given, std::string& error) {
    rules = given;
    rules.regular =
        rules.regular && !rules.patterns.empty();  // no pattern (an empty -f file) matches nothing
    for (const std::string& pattern : rules.patterns) {
        if (std::any_of(pattern.begin(), pattern.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            patternsAscii = false;
    }
    if (!rules.regular) {
        std::vector<std::string> strings;
        for (const std::string& pattern : rules.patterns) {
            if (pattern.find('\r') != std::string::npos) continue;
            if (pattern.empty()) {
                emptyString = true;
            } else {
                strings.push_back(pattern);
            }
            if (rules.wholeLines) wholeLines.insert(Folded(pattern, rules.ignoreCase));
        }
        try {
            fixed = std::make_unique<FixedStrings>(strings, rules.ignoreCase);
        } catch (const std::length_error&) {
            error = "too many fixed strings to search for at once";
            return false;
        }
        return true;
    }

    const std::string expression = Expression(rules);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // A line holds no line feed, so "$" may only match at its end.
    const uint32_t flags = (rules.ignoreCase ? PCRE2_CASELESS : 0) | PCRE2_DOLLAR_ENDONLY;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                         flags, &errorCode, &errorOffset, nullptr);
    if (compiled == nullptr) {
        error = "bad regular expression: " + PcreMessage(errorCode);
        if (rules.patterns.size() == 1) error += " at offset " + std::to_string(errorOffset);
        return false;
    }
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
    code = compiled;
    matchData = pcre2_match_data_create_from_pattern(compiled, nullptr);
    pcre2_match_context* first = pcre2_match_context_create(nullptr);
    firstContext = first;
    pcre2_match_context* lenient = pcre2_match_context_create(nullptr);
    lenientContext = lenient;
    if (matchData == nullptr || first == nullptr || lenient == nullptr) {
        error = "Out of memory";
        return false;
    }
    uint32_t matchLimit = 0, depthLimit = 0, heapLimit = 0;
    pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &matchLimit);
    pcre2_config(PCRE2_CONFIG_DEPTHLIMIT, &depthLimit);
    pcre2_config(PCRE2_CONFIG_HEAPLIMIT, &heapLimit);
    if (rules.matchLimit != 0) matchLimit = rules.matchLimit;
    pcre2_set_match_limit(first, matchLimit);
    pcre2_set_match_limit(lenient, matchLimit * LenientFactor);
    pcre2_set_depth_limit(lenient, depthLimit * LenientFactor);
    pcre2_set_heap_limit(lenient, heapLimit * LenientFactor);
    return true;
}

int LineMatcher::Match(std::string_view line, std::string& error) {
    const int result = rules.regular ? MatchRegular(line, error) : MatchFixed(line);
    if (result < 0) return result;
    return (result == 1) != rules.invert ? 1 : 0;
}

int LineMatcher::MatchFixed(std::string_view line) const {
    if (rules.wholeLines) return wholeLines.count(Folded(line, rules.ignoreCase)) > 0 ? 1 : 0;
    if (!rules.wholeWords) return emptyString || fixed->FindFirst(line) != std::string_view::npos ? 1 : 0;
    auto wordAt = [&](size_t at) { return at < line.size() && WordByte(line[at]); };
    auto bounded = [&](size_t start, size_t length) {
        return !(start > 0 && WordByte(line[start - 1])) && !wordAt(start + length);
    };
    if (emptyString) {
        for (size_t at = 0; at <= line.size(); ++at)
            if (bounded(at, 0)) return 1;
    }
    return fixed->ForEach(line, bounded) ? 1 : 0;
}

int LineMatcher::MatchRegular(std::string_view line, std::string& error) {
    auto* compiled = static_cast<pcre2_code*>(code);
    auto* data = static_cast<pcre2_match_data*>(matchData);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    int result = PCRE2_ERROR_MATCHLIMIT;
    // A pattern that reached the limit once will likely reach it on many
    // lines, each costing the whole limit's work first: after that the DFA
    // matcher goes first (it gives the same answer, without backtracking).
    if (!dfaFirst) {
        result = pcre2_match(compiled, subject, line.size(), 0, 0, data,
                             static_cast<pcre2_match_context*>(firstContext));
        if (result >= 0) return 1;
        if (result == PCRE2_ERROR_NOMATCH) return 0;
        dfaFirst = GaveUp(result) && dfaRuns;
    }
    if (GaveUp(result) && dfaRuns) {
        if (dfaWorkspace.empty()) dfaWorkspace.resize(DfaWorkspaceStart);
        while (true) {
            result = pcre2_dfa_match(compiled, subject, line.size(), 0, 0, data,
                                     static_cast<pcre2_match_context*>(lenientContext), dfaWorkspace.data(),
                                     dfaWorkspace.size());
            if (result != PCRE2_ERROR_DFA_WSSIZE || dfaWorkspace.size() >= DfaWorkspaceMax) break;
            try {
                dfaWorkspace.resize(dfaWorkspace.size() * 4);
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        if (result >= 0) return 1;
        if (result == PCRE2_ERROR_NOMATCH) return 0;
        if (!GaveUp(result)) {
            // The DFA matcher cannot run this pattern (a back reference):
            // the interpreter, with room to work, from now on.
            dfaRuns = false;
            dfaFirst = false;
            result = PCRE2_ERROR_MATCHLIMIT;
        }
    }
    if (GaveUp(result)) {
        result = pcre2_match(compiled, subject, line.size(), 0, PCRE2_NO_JIT, data,
                             static_cast<pcre2_match_context*>(lenientContext));
        if (result >= 0) return 1;
        if (result == PCRE2_ERROR_NOMATCH) return 0;
    }
    error = PcreMessage(result);
    return -1;
}

bool LineMatcher::Find(std::string_view line, size_t from, size_t& begin, size_t& end) {
    if (from > line.size()) return false;
    if (!rules.regular) return FindFixed(line, from, begin, end);
    auto* data = static_cast<pcre2_match_data*>(matchData);
    const int result = pcre2_match(static_cast<pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                   line.size(), from, 0, data, nullptr);
    if (result < 0) return false;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data);
    begin = span[0];
    end = span[1];
    return begin <= end && end <= line.size();
}

// The leftmost occurrence at or after from (the longest one there) that
// the rules take: a whole word with -w, the whole line with -x.
bool LineMatcher::FindFixed(std::string_view line, size_t from, size_t& begin, size_t& end) const {
    if (rules.wholeLines) {
        if (from > 0 || MatchFixed(line) != 1) return false;
        begin = 0;
        end = line.size();
        return true;
    }
    auto bounded = [&](size_t start, size_t length) {
        if (!rules.wholeWords) return true;
        return !(start > 0 && WordByte(line[start - 1])) &&
               !(start + length < line.size() && WordByte(line[start + length]));
    };
    if (emptyString) {
        for (size_t at = from; at <= line.size(); ++at) {
            if (bounded(at, 0)) {
                begin = end = at;
                return true;
            }
        }
    }
    bool found = false;
    if (!fixed) return false;
    const std::string_view rest = line.substr(from);
    fixed->ForEach(rest, [&](size_t start, size_t length) {
        const size_t at = from + start;
        if (!bounded(at, length)) return false;
        if (!found || at < begin || (at == begin && at + length > end)) {
            begin = at;
            end = at + length;
            found = true;
        }
        return false;
    });
    return found;
}

bool LineMatcher::FindsCandidates() const {
    return !rules.regular && !rules.invert && !emptyString;
}

size_t LineMatcher::FirstCandidate(std::string_view text) const {
    return fixed->FindFirst(text);
}

}  // namespace tome::cli
