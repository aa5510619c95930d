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

#include <tome/tome.h>

#include "cli/line_matcher.h"

namespace tome::cli {

namespace {

const char* FindCarriageReturn(const char* from, size_t count) {
    return static_cast<const char*>(memchr(from, '\r', count));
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
