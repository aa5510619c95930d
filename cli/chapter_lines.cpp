// Feed works in two modes. Inside a line (one begun in an earlier piece, or
// a stored line of StoredLineMax characters that the next one continues) it
// gathers bytes into carry up to the carriage return that ends the line.
// At the start of a line it takes the run of whole stored lines up to the
// piece's last carriage return in place, without copying: with a finder,
// it asks for the first candidate in the rest of the run and counts the
// lines that end before it (they cannot match), giving the sink only the
// line that holds it; a stored line of StoredLineMax characters ends the
// run, since a match may cross into its continuation.
#include "cli/chapter_lines.h"

#include <string.h>

#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tome/tome.h>

#include "cli/line_matcher.h"

namespace tome::cli {

namespace {

const char* FindCarriageReturn(const char* from, size_t count) {
    return static_cast<const char*>(memchr(from, '\r', count));
}

#if defined(__SSE2__)
// Bit k set where from[k] is a carriage return, for 64 bytes.
uint64_t CarriageReturns64(const char* from) {
    const __m128i returns = _mm_set1_epi8('\r');
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
        mask |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, returns)))}
                << (16 * k);
    }
    return mask;
}
#endif

// Passes over the whole stored lines from pos (a line's start) that end
// before limit, counting them in skipped, and returns where the first line
// it stops at begins: one that ends at limit or later, or one of
// StoredLineMax characters (which the next stored line continues). Help
// text lines are short: 64 bytes at a time are counted at once as long as
// each holds a carriage return, since then no line that ends among them
// can be as long as StoredLineMax (such a line would hold 64 bytes without
// one); around 64 bytes without one the lines are measured one by one.
size_t SkipLinesBefore(const char* base, size_t pos, size_t limit, uint64_t& skipped) {
    static_assert(StoredLineMax >= 2 * 64 - 1);
    size_t lineStart = pos;
#if defined(__SSE2__)
    size_t at = pos;
    while (at + 64 <= limit) {
        const uint64_t returns = CarriageReturns64(base + at);
        if (returns != 0) {
            skipped += static_cast<uint64_t>(std::popcount(returns));
            lineStart = at + 64 - static_cast<size_t>(std::countl_zero(returns));
            at += 64;
            continue;
        }
        // The line that holds these 64 bytes, measured, and on from the next.
        const size_t past = at + 64;
        while (lineStart < past) {
            const char* end = FindCarriageReturn(base + lineStart, limit - lineStart);
            if (end == nullptr) return lineStart;
            const auto lineEnd = static_cast<size_t>(end - base);
            if (lineEnd - lineStart == StoredLineMax) return lineStart;
            ++skipped;
            lineStart = lineEnd + 1;
        }
        at = lineStart;
    }
#endif
    while (lineStart < limit) {
        const char* end = FindCarriageReturn(base + lineStart, limit - lineStart);
        if (end == nullptr) break;
        const auto lineEnd = static_cast<size_t>(end - base);
        if (lineEnd - lineStart == StoredLineMax) break;
        ++skipped;
        lineStart = lineEnd + 1;
    }
    return lineStart;
}

}  // namespace

void ChapterLines::Skip() {
    if (skipped > 0) sink.OnSkipped(skipped);
    skipped = 0;
}

bool ChapterLines::EmitCarry() {
    const bool going = sink.OnLine(carry, false);
    carry.clear();
    return going;
}

bool ChapterLines::ScanWholeLines(std::string_view piece, size_t& pos, size_t end) {
    const char* base = piece.data();
    size_t candidate = 0;
    bool candidateKnown = false;
    while (pos < end) {
        if (finder != nullptr && (!candidateKnown || candidate < pos)) {
            const size_t found = finder->FirstCandidate(piece.substr(pos, end - pos));
            candidate = found == std::string_view::npos ? end : pos + found;
            candidateKnown = true;
        }
        // A candidate close by is reached line by line: passing over a few
        // bytes costs more than it saves.
        if (finder != nullptr && candidate - pos >= 2 * 64) {
            pos = SkipLinesBefore(base, pos, candidate, skipped);
            if (pos >= end) break;
        }
        const size_t lineEnd = static_cast<size_t>(FindCarriageReturn(base + pos, end - pos) - base);
        if (lineEnd - pos == StoredLineMax) {
            carry.assign(base + pos, lineEnd - pos);
            inLine = true;
            storedLength = 0;
            pos = lineEnd + 1;
            return true;
        }
        if (finder != nullptr && lineEnd < candidate) {
            ++skipped;
            pos = lineEnd + 1;
            continue;
        }
        Skip();
        if (!sink.OnLine(piece.substr(pos, lineEnd - pos), finder != nullptr)) return false;
        pos = lineEnd + 1;
    }
    return true;
}

bool ChapterLines::Feed(std::string_view piece) {
    size_t pos = 0;
    while (pos < piece.size()) {
        if (inLine) {
            const char* cr = FindCarriageReturn(piece.data() + pos, piece.size() - pos);
            const size_t lineEnd = cr == nullptr ? piece.size() : static_cast<size_t>(cr - piece.data());
            carry.append(piece.substr(pos, lineEnd - pos));
            storedLength += lineEnd - pos;
            if (cr == nullptr) {
                // Only a damaged file holds a line this long: it goes in
                // pieces, each counted as a line.
                if (carry.size() >= HelpReader::MaxStreamedLine) {
                    Skip();
                    if (!EmitCarry()) return false;
                }
                return true;
            }
            pos = lineEnd + 1;
            if (storedLength == StoredLineMax) {
                storedLength = 0;  // cut by the packer: the next stored line goes on with it
                continue;
            }
            inLine = false;
            storedLength = 0;
            Skip();
            if (!EmitCarry()) return false;
            continue;
        }
        const void* last = memrchr(piece.data() + pos, '\r', piece.size() - pos);
        if (last == nullptr) {
            carry.assign(piece.substr(pos));
            storedLength = carry.size();
            inLine = true;
            return true;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(last) - piece.data()) + 1;
        if (!ScanWholeLines(piece, pos, end)) return false;
    }
    return true;
}

bool ChapterLines::Finish() {
    Skip();
    if (!inLine) return true;
    inLine = false;
    storedLength = 0;
    return EmitCarry();
}

}  // namespace tome::cli
