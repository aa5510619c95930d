// The scan keeps the last needle-length-minus-one bytes of each block in
// front of the next, so a match across a block boundary is seen, and the
// position just past the last carriage return before the current block, so
// the line of a match is known without going back.
#include "cli/viewer/raw_scan.h"

#include <cstring>

#include "cli/viewer/chapter_store.h"

namespace tome::viewer {

namespace {

char FoldByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

RawScan::RawScan(const SearchPattern& pattern) : foldCase(pattern.foldCase) {
    usable = !pattern.text.empty() && !pattern.regular;
    for (wchar_t c : pattern.text) {
        if (c <= 0x20 || c >= 0x7F || c == L'^' || c == L'?') usable = false;
        needle.push_back(static_cast<char>(c));
    }
    if (foldCase)
        for (char& c : needle)
            c = FoldByte(c);
    // A control character is shown in caret notation ("^A": the caret, then
    // the character 64 above it), so a display match may hold that
    // character where the bytes hold the control one: such a byte counts as
    // a possible match when the pattern holds its character. The line end
    // and the tab (shown as blanks, which no usable pattern holds) never do;
    // DEL shows as "^?", which no usable pattern holds either.
    for (unsigned c = 0; c < 0x20; ++c) {
        const char shown = foldCase ? FoldByte(static_cast<char>(c ^ 0x40)) : static_cast<char>(c ^ 0x40);
        controls[c] = c != '\r' && c != '\t' && needle.find(shown) != std::string::npos;
    }
}

// A control byte is only a possible match: its line is read again in the
// form the display gives it (caret notation; a byte outside ASCII as one
// that matches nothing, which is what every encoding here makes of it as far
// as an ASCII pattern goes), and the scan goes on past it when that form
// does not match.
Status RawScan::Find(HelpReader& reader, const Chapter& chapter, uint64_t begin, uint64_t end, bool wantLast,
                     ScanHit& hit, const SearchCancelled& cancelled, std::atomic<uint64_t>* done) const {
    while (true) {
        bool special = false;
        Status status = FindRaw(reader, chapter, begin, end, wantLast, hit, special, cancelled, done);
        if (!status.Ok() || !hit.any || !special) return status;
        if (LineMatches(reader, chapter, hit.lineStart, hit.lineEnd)) return status;
        if (wantLast) {
            if (hit.lineStart <= begin) break;
            end = hit.lineStart;
        } else {
            if (hit.lineEnd >= end || hit.lineEnd <= begin) break;
            begin = hit.lineEnd;
        }
        done = nullptr;  // counted once
    }
    hit = ScanHit{};
    return {};
}

bool RawScan::LineMatches(HelpReader& reader, const Chapter& chapter, uint64_t start, uint64_t end) const {
    std::string shadow;
    end = std::min(end, start + 4 * ChapterStore::LineLimit);
    reader.StreamChapterRange(chapter, start, end - start, [&](std::string_view piece) {
        for (char b : piece) {
            const unsigned char c = static_cast<unsigned char>(b);
            if (c == '\r') continue;
            if (c == '\f' && start == 0 && shadow.empty() && chapter.number != 0) continue;  // the heading's
            if (c == '\t') {
                shadow.push_back(' ');
            } else if (c < 0x20 || c == 0x7F) {
                shadow.push_back('^');
                const char shown = static_cast<char>(c ^ 0x40);
                shadow.push_back(foldCase ? FoldByte(shown) : shown);
            } else if (c >= 0x80) {
                shadow.push_back('\x80');
            } else {
                shadow.push_back(foldCase ? FoldByte(b) : b);
            }
        }
        return true;
    });
    return shadow.find(needle) != std::string::npos;
}

size_t RawScan::LastInBlock(const std::string& work, size_t old, std::string_view piece, uint64_t workStart,
                            const Chapter& chapter, bool& atSpecial) const {
    size_t lastMatch = work.rfind(needle);
    size_t lastSpecial = std::string::npos;
    for (size_t i = work.size(); i-- > old;)
        if (static_cast<unsigned char>(piece[i - old]) < 0x20 &&
            controls[static_cast<unsigned char>(piece[i - old])] &&
            !(piece[i - old] == '\f' && chapter.number != 0 && workStart + i == 0)) {
            lastSpecial = i;
            break;
        }
    atSpecial =
        lastMatch == std::string::npos || (lastSpecial != std::string::npos && lastSpecial > lastMatch);
    if (lastMatch == std::string::npos) return lastSpecial;
    return lastSpecial == std::string::npos ? lastMatch : std::max(lastMatch, lastSpecial);
}

Status RawScan::FindRaw(HelpReader& reader, const Chapter& chapter, uint64_t begin, uint64_t end,
                        bool wantLast, ScanHit& hit, bool& special, const SearchCancelled& cancelled,
                        std::atomic<uint64_t>* done) const {
    hit = ScanHit{};
    special = false;
    if (!usable || end <= begin) return {};
    const size_t keep = needle.size() - 1;
    std::string work;            // the kept bytes, then this block's, folded
    uint64_t workStart = begin;  // the chapter's byte offset of work[0]
    uint64_t lineStart = begin;  // just past the last carriage return before this block
    bool pendingEnd = false;     // the last possible match's line end is still to come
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
                hit.lineEnd =
                    pieceStart + static_cast<uint64_t>(static_cast<const char*>(cr) - piece.data()) + 1;
                pendingEnd = false;
            }
        }
        const size_t old = work.size();
        work.append(piece);
        // Fold and look for a special byte in one pass.
        size_t firstSpecial = std::string::npos;
        for (size_t i = old; i < work.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(work[i]);
            if (c < 0x20 && controls[c] && firstSpecial == std::string::npos) {
                // The heading's form feed starts a chapter and is not shown.
                const bool headingMark = c == '\f' && chapter.number != 0 && workStart + i == 0;
                if (!headingMark) firstSpecial = i;
            }
            if (foldCase) work[i] = FoldByte(work[i]);
        }
        size_t at = work.find(needle);
        bool atSpecial = false;
        if (firstSpecial != std::string::npos && (at == std::string::npos || firstSpecial < at)) {
            at = firstSpecial;
            atSpecial = true;
        }
        if (at != std::string::npos) {
            if (wantLast) at = LastInBlock(work, old, piece, workStart, chapter, atSpecial);
            hit.any = true;
            special = atSpecial;
            const void* cr = at == 0 ? nullptr : memrchr(work.data(), '\r', at);
            hit.lineStart =
                cr != nullptr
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
