// The search loop visits at most every chapter once, plus the part of the
// starting chapter on the far side of the start; each chapter's text comes
// from the caller (which expands and caches it), so a search costs what
// expanding the chapters it passes costs.
#include "tome/viewer/text_search.h"

#include <algorithm>
#include <cwctype>

namespace tome::viewer {

namespace {

wchar_t Fold(wchar_t c) {
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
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

SearchPattern MakePattern(std::wstring text) {
    SearchPattern pattern;
    pattern.foldCase = std::none_of(text.begin(), text.end(),
                                    [](wchar_t c) { return std::iswupper(static_cast<wint_t>(c)); });
    pattern.text = std::move(text);
    return pattern;
}

size_t FindForward(const SearchPattern& pattern, std::wstring_view line, size_t from) {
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

size_t FindBackward(const SearchPattern& pattern, std::wstring_view line, size_t before) {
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
// the start place. The backward walk is its mirror.
SearchResult SearchChapters(const SearchPattern& pattern, size_t chapterCount, TextPlace from, bool backward,
                            const ChapterTextSource& textOf) {
    SearchResult result;
    if (chapterCount == 0 || pattern.text.empty()) return result;
    for (size_t step = 0; step <= chapterCount; ++step) {
        const size_t chapter = backward ? (from.chapter + chapterCount - step % chapterCount) % chapterCount
                                        : (from.chapter + step) % chapterCount;
        const bool first = step == 0, last = step == chapterCount;
        std::shared_ptr<const DisplayText> text = textOf(chapter);
        if (!text || !text->error.empty()) {
            if (!last) ++result.unreadable;
            continue;
        }
        const auto& lines = text->lines;
        const bool wrapped = backward ? chapter > from.chapter || (last && chapter == from.chapter)
                                      : chapter < from.chapter || last;
        if (!backward) {
            // first: from the start place on; last: up to (not including) it.
            const uint32_t begin = first ? from.line : 0;
            const uint32_t end = last ? std::min<uint32_t>(from.line + 1, static_cast<uint32_t>(lines.size()))
                                      : static_cast<uint32_t>(lines.size());
            for (uint32_t l = begin; l < end; ++l) {
                const size_t at = FindForward(pattern, lines[l], first && l == from.line ? from.offset : 0);
                if (at == std::wstring_view::npos) continue;
                if (last && l == from.line && at >= from.offset) break;
                result.found = true;
                result.place = {chapter, l, static_cast<uint32_t>(at)};
                result.wrapped = wrapped;
                return result;
            }
        } else {
            // first: before the start place; last: down to (not including) it.
            if (lines.empty()) continue;
            const uint32_t top = first
                                     ? std::min<uint32_t>(from.line, static_cast<uint32_t>(lines.size() - 1))
                                     : static_cast<uint32_t>(lines.size() - 1);
            const uint32_t bottom = last ? from.line : 0;
            for (uint32_t l = top + 1; l-- > bottom;) {
                const size_t before = first && l == from.line ? from.offset : lines[l].size() + 1;
                const size_t at = FindBackward(pattern, lines[l], before);
                if (at == std::wstring_view::npos) continue;
                if (last && l == from.line && at <= from.offset) break;
                result.found = true;
                result.place = {chapter, l, static_cast<uint32_t>(at)};
                result.wrapped = wrapped;
                return result;
            }
        }
    }
    return result;
}

}  // namespace tome::viewer
