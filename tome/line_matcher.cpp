// Patterns become one PCRE2 expression: each fixed string with its special
// characters escaped, each wrapped for -w in look-arounds that refuse a word
// character on either side, all joined as alternatives. PCRE2 tries every
// way a pattern can match before it says no, so a -w match that fails at its
// longest is still found at a shorter length, as grep -w does.
#include "tome/line_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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

}  // namespace

LineMatcher::~LineMatcher() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData));
    pcre2_code_free(static_cast<pcre2_code*>(code));
}

bool LineMatcher::Compile(const MatchRules& rules, std::string& error) {
    const std::string expression = Expression(rules);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // A line holds no line feed, so "$" may only match at its end.
    const uint32_t flags = (rules.ignoreCase ? PCRE2_CASELESS : 0) | PCRE2_DOLLAR_ENDONLY;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                         flags, &errorCode, &errorOffset, nullptr);
    if (compiled == nullptr) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(errorCode, text, sizeof text);
        error = std::string("bad regular expression: ") + reinterpret_cast<const char*>(text);
        if (rules.patterns.size() == 1) error += " at offset " + std::to_string(errorOffset);
        return false;
    }
    invert = rules.invert;
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
    code = compiled;
    matchData = pcre2_match_data_create_from_pattern(compiled, nullptr);
    if (matchData == nullptr) {
        error = "Out of memory";
        return false;
    }
    return true;
}

int LineMatcher::Match(std::string_view line, std::string& error) {
    const int result = pcre2_match(static_cast<pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                   line.size(), 0, 0, static_cast<pcre2_match_data*>(matchData), nullptr);
    if (result >= 0) return invert ? 0 : 1;
    if (result == PCRE2_ERROR_NOMATCH) return invert ? 1 : 0;
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(result, text, sizeof text);
    error = std::string("the pattern gave up: ") + reinterpret_cast<const char*>(text);
    return -1;
}

bool LineMatcher::Find(std::string_view line, size_t from, size_t& begin, size_t& end) {
    if (from > line.size()) return false;
    auto* data = static_cast<pcre2_match_data*>(matchData);
    const int result = pcre2_match(static_cast<pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                   line.size(), from, 0, data, nullptr);
    if (result < 0) return false;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data);
    begin = span[0];
    end = span[1];
    return begin <= end && end <= line.size();
}

}  // namespace tome::cli
