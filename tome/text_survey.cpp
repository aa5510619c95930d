// The survey follows the packer's line reader on every line of the text:
//   - a line of more than 254 characters is read in pieces of 254;
//   - after a piece of exactly 254 the reader stops before the line end, and
//     reads that line end as an empty line of its own, unless the line end
//     is a carriage return that is the file's last byte;
//   - a carriage return that is the file's last byte and ends an empty line
//     gives no line at all;
//   - at the end of the file, one character 26 that ends the gathered piece
//     is dropped (a piece of exactly 254 is delivered before the end is seen).
// The second and third rule can meet: a line of 254 characters, then empty
// lines up to a lone carriage return at the end, comes back as the same
// lines, the added empty line standing for the dropped one.
#include "tome/text_survey.h"

#include <tome/tome.h>

namespace tome::cli {

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t EndOfTextChar = 26;
constexpr uint8_t FormFeed = 12;

std::string More(uint64_t count) {
    if (count <= 1) return "";
    return " (and " + std::to_string(count - 1) + (count == 2 ? " more line)" : " more lines)");
}

}  // namespace

void TextSurvey::Add(const uint8_t* data, size_t count) {
    bytes += count;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (afterCr) {
            afterCr = false;
            if (byte == LineFeed) {
                sawLf = true;
                EndLine(LineEnd::Pair);
                continue;
            }
            EndLine(LineEnd::CarriageReturn);
        }
        if (byte == CarriageReturn) {
            sawCr = true;
            afterCr = true;
            continue;
        }
        if (byte == LineFeed) {
            sawLf = true;
            if (lineFeedEnds) {
                EndLine(LineEnd::Pair);  // read as the carriage return and line feed it becomes
                continue;
            }
        }
        hasNul |= byte == 0;
        lastChar = byte;
        if (length == 0 && byte == FormFeed) ++formFeedStarts;
        ++length;
    }
}

// Each line gives its characters and one carriage return, in place of a
// line end of one or two bytes in the text; a piece of 254 characters cut
// from a longer line adds a carriage return, and the last line may have no
// line end. A record comes for each heading (a line that begins with a form
// feed, or a piece that does), and one for the front.
uint64_t TextSurvey::IndexedSizeBound() const {
    constexpr uint64_t RecordBytes = 27;
    const uint64_t pieces = bytes / 254 + 1;
    return RecordBytes * (2 + formFeedStarts + pieces) + bytes + pieces;
}

void TextSurvey::Finish() {
    if (afterCr) {
        afterCr = false;
        EndLine(LineEnd::LastCarriageReturn);
    } else if (length > 0) {
        EndLine(LineEnd::None);
    }
}

void TextSurvey::Mark(TextChange change, uint64_t line, uint64_t characters) {
    ChangeNote& note = notes[static_cast<size_t>(change)];
    if (note.count++ == 0) {
        note.firstLine = line;
        note.length = characters;
    }
}

void TextSurvey::EndLine(LineEnd end) {
    const bool cutAtEnd = length > 0 && length % StoredLineMax == 0;
    const bool full = cutAtEnd && (end == LineEnd::Pair || end == LineEnd::CarriageReturn);
    if (hasNul) Mark(TextChange::NulByte, lineNumber, length);
    if (length > StoredLineMax) Mark(TextChange::LongLine, lineNumber, length);
    if (full) Mark(TextChange::FullLine, lineNumber, length);
    if (end == LineEnd::LastCarriageReturn && length == 0) {
        if (fullThenEmpty) {
            // The empty line added after the last full line moves the empty
            // lines after it down by one: this one, dropped, is made up for.
            ChangeNote& note = notes[static_cast<size_t>(TextChange::FullLine)];
            if (--note.count == 0) note = {};
        } else {
            Mark(TextChange::EmptyLastLine, lineNumber, 0);
        }
    }
    const bool atFileEnd = end == LineEnd::None || end == LineEnd::LastCarriageReturn;
    if (atFileEnd && !cutAtEnd && length > 0 && lastChar == EndOfTextChar)
        Mark(TextChange::EndOfText, lineNumber, length);
    fullThenEmpty = full || (fullThenEmpty && length == 0);
    ++lineNumber;
    length = 0;
    lastChar = 0;
    hasNul = false;
}

bool TextSurvey::Changes() const {
    for (const ChangeNote& note : notes)
        if (note.count > 0) return true;
    return false;
}

std::vector<std::string> TextSurvey::Describe() const {
    std::vector<std::string> lines;
    auto add = [&](TextChange change, const std::string& what) {
        const ChangeNote& note = Note(change);
        if (note.count == 0) return;
        lines.push_back("line " + std::to_string(note.firstLine) + ": " + what + More(note.count));
    };
    const std::string limit = std::to_string(StoredLineMax);
    add(TextChange::NulByte, "a NUL byte: binary data, not a help text");
    add(TextChange::LongLine, std::to_string(Note(TextChange::LongLine).length) + " characters, more than " +
                                  limit + ": it comes back cut into lines of " + limit);
    add(TextChange::FullLine, std::to_string(Note(TextChange::FullLine).length) +
                                  " characters, a multiple of " + limit +
                                  ": an empty line comes back after it");
    add(TextChange::EmptyLastLine, "the empty last line (a carriage return at the very end) is dropped");
    add(TextChange::EndOfText, "the character 26 (^Z) that ends the text is dropped");
    return lines;
}

}  // namespace tome::cli
