// Finding references: at each word start of a line, the text of each length
// that some name has is looked up, longest first. A line of L characters
// costs at most (word starts) x (distinct name lengths) lookups, a few
// hundred for a screen row, which is small beside drawing it.
#include "cli/viewer/chapter_references.h"

#include <algorithm>
#include <cwctype>
#include <set>

namespace tome::viewer {

namespace {

bool IsWordChar(wchar_t c) {
    return c == L'_' || std::iswalnum(static_cast<wint_t>(c));
}

std::wstring Key(std::wstring_view text) {
    std::wstring key(text);
    std::replace(key.begin(), key.end(), L'_', L' ');
    return key;
}

}  // namespace

ReferenceIndex::ReferenceIndex(const std::vector<std::wstring>& names, size_t longestName)
    : nameMax(longestName) {
    std::set<size_t, std::greater<>> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::wstring& name = names[i];
        if (name.size() < MinReferenceName) continue;
        if (std::none_of(name.begin(), name.end(),
                         [](wchar_t c) { return std::iswalpha(static_cast<wint_t>(c)); }))
            continue;
        if (chapterOf.emplace(Key(name), i).second) seen.insert(name.size());
    }
    lengths.assign(seen.begin(), seen.end());
}

void ReferenceIndex::FindInLine(std::wstring_view line, uint32_t lineIndex, size_t self,
                                std::vector<Reference>& out) const {
    if (lengths.empty()) return;
    std::wstring key;
    size_t i = 0;
    while (i < line.size()) {
        if (!IsWordChar(line[i]) || (i > 0 && IsWordChar(line[i - 1]))) {
            ++i;
            continue;
        }
        bool found = false;
        for (size_t length : lengths) {
            if (i + length > line.size()) continue;
            // A name of the longest stored length may have been cut: the
            // phrase goes on to the end of its word.
            const bool cut = length == nameMax;
            const bool boundary = i + length == line.size() || !IsWordChar(line[i + length]) ||
                                  !IsWordChar(line[i + length - 1]);
            if (!boundary && !cut) continue;
            key.assign(line.substr(i, length));
            std::replace(key.begin(), key.end(), L'_', L' ');
            auto it = chapterOf.find(key);
            if (it == chapterOf.end()) continue;
            size_t end = i + length;
            if (cut)
                while (end < line.size() && IsWordChar(line[end]))
                    ++end;
            if (it->second != self)
                out.push_back({lineIndex, static_cast<uint32_t>(i), static_cast<uint32_t>(end), it->second});
            i = end;
            found = true;
            break;
        }
        if (!found) ++i;
    }
}

}  // namespace tome::viewer
