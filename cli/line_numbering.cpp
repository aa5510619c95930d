// Line counts in the three numberings, from a chapter's stored lines.
#include "cli/line_numbering.h"

namespace tome::cli {

namespace {

constexpr uint32_t StoredCountLimit = 65535;  // the index's 16-bit line count
constexpr char LineFeed = '\n';
constexpr char EndOfTextChar = 26;

}  // namespace

Numbering ParseNumbering(const std::string& name) {
    if (name == "input") return Numbering::Input;
    if (name == "stored") return Numbering::Stored;
    return Numbering::Unpacked;
}

// The leading line feed goes before the length is measured: a stored line of 254 that begins with
// one leaves 253 characters and counts 1, not 2, unless it opens the text. A last line holding
// only ^Z counts 0.
uint64_t UnpackedLines(std::string_view storedLine, bool firstOfText, bool lastOfText) {
    std::string_view piece = storedLine;
    if (!firstOfText && !piece.empty() && piece.front() == LineFeed) piece.remove_prefix(1);
    if (piece.size() == StoredLineMax) return lastOfText ? 1 : 2;
    if (!lastOfText) return 1;
    if (!piece.empty() && piece.back() == EndOfTextChar) piece.remove_suffix(1);
    return piece.empty() ? 0 : 1;
}

Status CountChapterLines(HelpReader& file, const Chapter& chapter, Numbering numbering, uint64_t& lines) {
    lines = 0;
    // A count at the limit may stand for more lines, so it is not taken from the index.
    if (numbering == Numbering::Stored && chapter.linesStored && chapter.lineCount < StoredCountLimit) {
        lines = chapter.lineCount;
        return {};
    }
    // First and last mean of the whole text, so a chapter in the middle has neither.
    const bool firstChapter = !file.Chapters().empty() && file.Chapters().front().number == chapter.number;
    const bool lastChapter = !file.Chapters().empty() && file.Chapters().back().number == chapter.number;
    // The last line's weight is known only once it is known to be the last:
    // each line is added when the next one comes.
    std::string held;
    bool holding = false, joining = false, first = firstChapter;
    auto add = [&](std::string_view line, bool last) {
        switch (numbering) {
            case Numbering::Stored:
                ++lines;
                break;
            case Numbering::Input:
                // A full piece only marks a line as open; the first shorter piece counts it.
                // Pieces of 254, 254 and 10 make one line.
                if (line.size() == StoredLineMax) {
                    joining = true;
                } else {
                    ++lines;
                    joining = false;
                }
                break;
            case Numbering::Unpacked:
                lines += UnpackedLines(line, first, last);
                break;
        }
        first = false;
    };
    Status status = file.ForEachLine(chapter, [&](std::string_view line) {
        if (holding) add(held, false);
        // Copied, since the line is weighed only on the next call or after the loop.
        held.assign(line);
        holding = true;
        return true;
    });
    if (!status.Ok()) return status;
    if (holding) add(held, lastChapter);
    // The chapter ended on a full piece, so its open line is still uncounted.
    if (joining) ++lines;
    return {};
}

}  // namespace tome::cli
