// A first look for a search pattern in the stored bytes of a chapter,
// before any display text is made: block by block through the reader, so a
// search passes over the chapters without a match at about the speed the
// blocks expand, and only a chapter that may hold one is decoded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <tome/tome.h>

#include "cli/viewer/text_search.h"

namespace tome::viewer {

// Where the first (or last) possible match lies: the line around it.
struct ScanHit {
    bool any = false;
    uint64_t lineStart = 0;  // the byte its line starts at
    uint64_t lineEnd = 0;    // and the byte after that line's carriage return
};

class RawScan {
  public:
    explicit RawScan(const SearchPattern& pattern);

    // Whether the bytes decide: the pattern is printable ASCII without a
    // blank, a caret or a question mark. Then a display line matches only
    // where its stored bytes match (ASCII is itself in every encoding here,
    // and folds only into ASCII), or where a byte is shown as something
    // else: a control character in caret notation, which the scan reports
    // as a possible match too.
    bool Usable() const { return usable; }
    // How far past its start a possible match may reach.
    uint64_t Reach() const { return needle.size(); }

    // Scans the chapter's bytes [begin, end) for the first possible match,
    // or the last one with wantLast. cancelled is asked between blocks;
    // done counts the bytes scanned. A failure to read gives its status.
    Status Find(HelpReader& reader, const Chapter& chapter, uint64_t begin, uint64_t end, bool wantLast,
                ScanHit& hit, const SearchCancelled& cancelled, std::atomic<uint64_t>* done) const;

  private:
    // The last hit in the block that work[old..] holds (piece: its bytes
    // before folding; workStart: the chapter offset of work[0]), a match of
    // the needle or a special byte, whichever is later; atSpecial says which.
    size_t LastInBlock(const std::string& work, size_t old, std::string_view piece, uint64_t workStart,
                       const Chapter& chapter, bool& atSpecial) const;
    // The first (last) byte that may begin a match: a hit of the needle or
    // a control byte that may stand for one of its characters (special).
    Status FindRaw(HelpReader& reader, const Chapter& chapter, uint64_t begin, uint64_t end, bool wantLast,
                   ScanHit& hit, bool& special, const SearchCancelled& cancelled,
                   std::atomic<uint64_t>* done) const;
    // Whether the line [start, end) matches when its control bytes are read
    // in caret notation.
    bool LineMatches(HelpReader& reader, const Chapter& chapter, uint64_t start, uint64_t end) const;

    std::string needle;               // folded when foldCase
    std::array<bool, 32> controls{};  // control bytes that may stand for a character of the pattern
    bool foldCase = true;
    bool usable = false;
};

}  // namespace tome::viewer
