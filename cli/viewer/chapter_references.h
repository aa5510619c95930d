// References between chapters: a word or phrase of the text that names a
// chapter. Names are stored with blanks written as '_' ("Regular_Expressions"),
// so a phrase matches a name when it equals the name with each '_' read as
// either '_' or a blank. Matching is exact in case and whole-word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tome::viewer {

struct Reference {
    uint32_t line = 0;
    uint32_t begin = 0;  // [begin, end) in the display form of the line
    uint32_t end = 0;
    size_t chapter = 0;  // index of the chapter it names
};

// Names shorter than this, or without a letter, are too common to link.
constexpr size_t MinReferenceName = 3;

class ReferenceIndex {
  public:
    ReferenceIndex() = default;
    // names[i] is the decoded name of chapter i (empty: none). A name that
    // several chapters share names the first of them.
    explicit ReferenceIndex(const std::vector<std::wstring>& names, size_t nameMax);

    // Appends the references of one line, longest name first at each place;
    // references to chapter self are left out.
    void FindInLine(std::wstring_view line, uint32_t lineIndex, size_t self,
                    std::vector<Reference>& out) const;

  private:
    std::unordered_map<std::wstring, size_t> chapterOf;  // name with '_' read as blank -> chapter
    std::vector<size_t> lengths;                         // the names' lengths, longest first
    size_t nameMax = 0;                                  // a name this long may be cut short
};

}  // namespace tome::viewer
