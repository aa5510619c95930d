// The search loop visits at most every chapter once, plus the part of the
// starting chapter on the far side of the start; each chapter's text comes
// from the caller (which expands and caches it), so a search costs what
// expanding the chapters it passes costs.
#include "cli/viewer/text_search.h"

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <algorithm>
#include <cwctype>

namespace tome::viewer {

namespace {

// A character outside ASCII never folds into ASCII (as the Kelvin sign
// would into k): a match of an ASCII pattern then always lies in ASCII
// bytes of the stored text, which lets the search look at those bytes
// before it makes any display text.
wchar_t Fold(wchar_t c) {
    if (c < 0x80) return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    const wchar_t folded = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded < 0x80 ? c : folded;
}

bool MatchesAt(const SearchPattern& pattern, std::wstring_view line, size_t at) {
    const std::wstring& text = pattern.text;
    if (at + text.size() > line.size()) return false;
    if (!pattern.foldCase) return line.compare(at, text.size(), text) == 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (Fold(line[at + i]) != Fold(text[i])) return false;
    return true;
}

}  // namespace

struct CompiledExpression {
    pcre2_code_32* code = nullptr;
    ~CompiledExpression() { pcre2_code_free_32(code); }
};

namespace {

// The first match of the expression at from or later.
size_t ExpressionMatch(const SearchPattern& pattern, std::wstring_view line, size_t from, size_t* length) {
    if (from > line.size()) return std::wstring_view::npos;
    pcre2_match_data_32* data = pcre2_match_data_create_from_pattern_32(pattern.expression->code, nullptr);
    if (data == nullptr) return std::wstring_view::npos;
    const int result = pcre2_match_32(pattern.expression->code, reinterpret_cast<PCRE2_SPTR32>(line.data()),
                                      line.size(), from, 0, data, nullptr);
    size_t at = std::wstring_view::npos;
    if (result >= 0) {
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer_32(data);
        at = range[0];
        if (length != nullptr) *length = range[1] - range[0];
    }
    pcre2_match_data_free_32(data);
    return at;
}

}  // namespace

std::optional<SearchPattern> MakeExpression(std::wstring text, std::wstring& why) {
    SearchPattern pattern = MakePattern(std::move(text));
    pattern.regular = true;
    int error = 0;
    PCRE2_SIZE offset = 0;
    static_assert(sizeof(wchar_t) == 4, "display text is UTF-32");
    const uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (pattern.foldCase ? PCRE2_CASELESS : 0);
    pcre2_code_32* code = pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(pattern.text.data()),
                                           pattern.text.size(), flags, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR32 message[256];
        pcre2_get_error_message_32(error, message, 256);
        why = L"Bad regular expression: ";
        for (size_t i = 0; i < 256 && message[i] != 0; ++i)
            why.push_back(static_cast<wchar_t>(message[i]));
        return std::nullopt;
    }
    auto compiled = std::make_shared<CompiledExpression>();
    compiled->code = code;
    pattern.expression = std::move(compiled);
    return pattern;
}

SearchPattern MakePattern(std::wstring text) {
    SearchPattern pattern;
    pattern.foldCase = std::none_of(text.begin(), text.end(),
                                    [](wchar_t c) { return std::iswupper(static_cast<wint_t>(c)); });
    pattern.text = std::move(text);
    return pattern;
}

size_t FindForward(const SearchPattern& pattern, std::wstring_view line, size_t from, size_t* length) {
    if (pattern.expression) return ExpressionMatch(pattern, line, from, length);
    if (length != nullptr) *length = pattern.text.size();
    if (pattern.text.empty() || pattern.text.size() > line.size()) return std::wstring_view::npos;
    const size_t last = line.size() - pattern.text.size();
    if (!pattern.foldCase) {
        const size_t at = line.find(pattern.text, from);
        return at;
    }
    const wchar_t first = Fold(pattern.text[0]);
    for (size_t at = from; at <= last; ++at)
        if (Fold(line[at]) == first && MatchesAt(pattern, line, at)) return at;
    return std::wstring_view::npos;
}

size_t FindBackward(const SearchPattern& pattern, std::wstring_view line, size_t before, size_t* length) {
    if (pattern.expression) {
        // The last of the matches that start before before.
        size_t last = std::wstring_view::npos, lastLength = 0, size = 0;
        for (size_t at = ExpressionMatch(pattern, line, 0, &size);
             at != std::wstring_view::npos && at < before;
             at = ExpressionMatch(pattern, line, at + 1, &size)) {
            last = at;
            lastLength = size;
        }
        if (length != nullptr) *length = lastLength;
        return last;
    }
    if (length != nullptr) *length = pattern.text.size();
    if (pattern.text.empty() || pattern.text.size() > line.size() || before == 0)
        return std::wstring_view::npos;
    size_t at = std::min(before - 1, line.size() - pattern.text.size());
    while (true) {
        if (MatchesAt(pattern, line, at)) return at;
        if (at == 0) return std::wstring_view::npos;
        --at;
    }
}

// The forward walk in order: the start chapter from the start place, the
// later chapters, then (wrapped) the earlier ones and the start chapter up to
// the start place. The backward walk is its mirror. A chapter comes in parts
// (windows of a large one, or the whole text of a small one, which then
// serves every part): forward each part begins where the last one ended,
// backward each ends where the last one began.
namespace {

enum class Walk { Found, ChapterDone, Unreadable, Cancelled };

Walk WalkForward(const SearchPattern& pattern, size_t chapter, const TextPlace& from, bool first, bool last,
                 const ChapterTextSource& textOf, const SearchCancelled& cancelled, TextPlace& hit) {
    uint64_t pos = first ? from.byte : 0;
    while (true) {
        if (cancelled && cancelled()) return Walk::Cancelled;
        std::shared_ptr<const DisplayText> text = textOf(chapter, pos, false);
        if (!text || !text->error.empty()) return Walk::Unreadable;
        for (uint32_t l = text->lines.empty() ? 0 : text->LineAt(pos); l < text->lines.size(); ++l) {
            const uint64_t byte = text->lineStarts[l];
            if (byte < pos) continue;
            if (last && byte > from.byte) return Walk::ChapterDone;
            const bool start = byte == from.byte;
            const size_t at = FindForward(pattern, text->lines[l], first && start ? from.offset : 0);
            if (at == std::wstring_view::npos) continue;
            if (last && start && at >= from.offset) return Walk::ChapterDone;
            hit = {chapter, text->LineNumber(l), static_cast<uint32_t>(at), byte};
            return Walk::Found;
        }
        if (text->AtEnd() || text->endByte <= pos) return Walk::ChapterDone;
        pos = text->endByte;
    }
}

Walk WalkBackward(const SearchPattern& pattern, size_t chapter, const TextPlace& from, bool first, bool last,
                  const ChapterTextSource& textOf, const SearchCancelled& cancelled, TextPlace& hit) {
    uint64_t pos = ~uint64_t{0};  // the end of the chapter
    if (first) {
        // The start line itself, before the start offset.
        std::shared_ptr<const DisplayText> text = textOf(chapter, from.byte, false);
        if (!text || !text->error.empty()) return Walk::Unreadable;
        if (!text->lines.empty()) {
            const uint32_t l = text->LineAt(from.byte);
            if (text->lineStarts[l] == from.byte) {
                const size_t at = FindBackward(pattern, text->lines[l], from.offset);
                if (at != std::wstring_view::npos) {
                    hit = {chapter, text->LineNumber(l), static_cast<uint32_t>(at), from.byte};
                    return Walk::Found;
                }
            }
        }
        pos = from.byte;
        if (pos == 0) return Walk::ChapterDone;
    }
    while (true) {
        if (cancelled && cancelled()) return Walk::Cancelled;
        std::shared_ptr<const DisplayText> text = textOf(chapter, pos, true);
        if (!text || !text->error.empty()) return Walk::Unreadable;
        for (uint32_t l = static_cast<uint32_t>(text->lines.size()); l-- > 0;) {
            const uint64_t byte = text->lineStarts[l];
            if (byte >= pos) continue;
            if (last && byte < from.byte) return Walk::ChapterDone;
            const size_t at = FindBackward(pattern, text->lines[l], text->lines[l].size() + 1);
            if (at == std::wstring_view::npos) continue;
            if (last && byte == from.byte && at < from.offset) return Walk::ChapterDone;
            hit = {chapter, text->LineNumber(l), static_cast<uint32_t>(at), byte};
            return Walk::Found;
        }
        if (text->AtStart() || text->startByte >= pos) return Walk::ChapterDone;
        pos = text->startByte;
    }
}

}  // namespace

SearchResult SearchChapters(const SearchPattern& pattern, size_t chapterCount, TextPlace from, bool backward,
                            const ChapterTextSource& textOf, const SearchCancelled& cancelled) {
    SearchResult result;
    if (chapterCount == 0 || pattern.text.empty()) return result;
    for (size_t step = 0; step <= chapterCount; ++step) {
        const size_t chapter = backward ? (from.chapter + chapterCount - step % chapterCount) % chapterCount
                                        : (from.chapter + step) % chapterCount;
        const bool first = step == 0, last = step == chapterCount;
        TextPlace hit;
        const Walk walk = backward ? WalkBackward(pattern, chapter, from, first, last, textOf, cancelled, hit)
                                   : WalkForward(pattern, chapter, from, first, last, textOf, cancelled, hit);
        if (walk == Walk::Cancelled) {
            result.cancelled = true;
            return result;
        }
        if (walk == Walk::Unreadable) {
            if (!last) ++result.unreadable;
            continue;
        }
        if (walk == Walk::Found) {
            result.found = true;
            result.place = hit;
            result.wrapped = backward ? chapter > from.chapter || (last && chapter == from.chapter)
                                      : chapter < from.chapter || last;
            return result;
        }
    }
    return result;
}

}  // namespace tome::viewer
