// The scan keeps the last needle-length-minus-one bytes of each block in
// front of the next, so a match across a block boundary is seen, and the
// position just past the last carriage return before the current block, so
// the line of a match is known without going back.
#include "tome/viewer/raw_scan.h"

#include <cstring>

namespace tome::viewer {

namespace {

char FoldByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A byte the display form does not show as itself: a control character
// other than the line end. (A tab becomes blanks, which the pattern cannot
// hold, but it is taken as a possible match all the same: cheap and safe.)
bool Special(unsigned char c) {
    return (c < 0x20 && c != '\r') || c == 0x7F;
}

}  // namespace

RawScan::RawScan(const SearchPattern& pattern) : foldCase(pattern.foldCase) {
    usable = !pattern.text.empty();
    for (wchar_t c : pattern.text) {
        if (c <= 0x20 || c >= 0x7F || c == L'^' || c == L'?') usable = false;
        needle.push_back(static_cast<char>(c));
    }
    if (foldCase)
        for (char& c : needle)
            c = FoldByte(c);
}

Status RawScan::Find(HelpReader& reader, const Chapter& chapter, uint64_t begin, uint64_t end, bool wantLast,
                     ScanHit& hit, const SearchCancelled& cancelled, std::atomic<uint64_t>* done) const {
    hit = ScanHit{};
    if (!usable || end <= begin) return {};
    const size_t keep = needle.size() - 1;
    std::string work;               // the kept bytes, then this block's, folded
    uint64_t workStart = begin;     // the chapter's byte offset of work[0]
    uint64_t lineStart = begin;     // just past the last carriage return before this block
    bool pendingEnd = false;        // the last possible match's line end is still to come
    bool stopped = false;
    Status status = reader.StreamChapterRange(chapter, begin, end - begin, [&](std::string_view piece) {
        if (cancelled && cancelled()) {
            stopped = true;
            return false;
        }
        const uint64_t pieceStart = workStart + work.size();
        if (pendingEnd) {
            const void* cr = std::memchr(piece.data(), '\r', piece.size());
            if (cr != nullptr) {
                hit.lineEnd = pieceStart + static_cast<uint64_t>(static_cast<const char*>(cr) - piece.data()) + 1;
                pendingEnd = false;
            }
        }
        const size_t old = work.size();
        work.append(piece);
        // Fold and look for a special byte in one pass.
        size_t special = std::string::npos;
        for (size_t i = old; i < work.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(work[i]);
            if (Special(c) && special == std::string::npos) {
                // The heading's form feed starts a chapter and is not shown.
                const bool headingMark = c == '\f' && chapter.number != 0 && workStart + i == 0;
                if (!headingMark) special = i;
            }
            if (foldCase) work[i] = FoldByte(work[i]);
        }
        size_t at = work.find(needle);
        if (special != std::string::npos && (at == std::string::npos || special < at)) at = special;
        if (at != std::string::npos) {
            if (wantLast) {
                // The last one in this block.
                size_t lastMatch = work.rfind(needle);
                size_t lastSpecial = std::string::npos;
                for (size_t i = work.size(); i-- > old;)
                    if (Special(static_cast<unsigned char>(piece[i - old])) &&
                        !(piece[i - old] == '\f' && chapter.number != 0 && workStart + i == 0)) {
                        lastSpecial = i;
                        break;
                    }
                at = lastMatch == std::string::npos
                         ? lastSpecial
                         : (lastSpecial == std::string::npos ? lastMatch : std::max(lastMatch, lastSpecial));
            }
            hit.any = true;
            const void* cr = at == 0 ? nullptr : memrchr(work.data(), '\r', at);
            hit.lineStart = cr != nullptr
                                ? workStart + static_cast<uint64_t>(static_cast<const char*>(cr) - work.data()) + 1
                                : lineStart;
            if (hit.lineStart < begin) hit.lineStart = begin;
            const size_t after = work.find('\r', at);
            pendingEnd = after == std::string::npos;
            hit.lineEnd = pendingEnd ? end : workStart + after + 1;
        }
        if (done) done->fetch_add(piece.size(), std::memory_order_relaxed);
        if (hit.any && !wantLast) return false;
        if (const void* cr = memrchr(piece.data(), '\r', piece.size()); cr != nullptr)
            lineStart = pieceStart + static_cast<uint64_t>(static_cast<const char*>(cr) - piece.data()) + 1;
        // Keep the tail that a match may begin in.
        const size_t tail = std::min(keep, work.size());
        workStart += work.size() - tail;
        work.erase(0, work.size() - tail);
        return true;
    });
    if (stopped) hit = ScanHit{};
    return status;
}

}  // namespace tome::viewer
