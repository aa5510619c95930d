// The survey reads the text twice over in one pass: the round-trip model
// gives the verdict, and the lines as the packer reads them (segments, ended
// by CR LF, CR alone and, with --lf, LF alone) give the reasons. A reason is
// named only when the verdict says the text does not come back: some changes
// make up for one another (a line of 254 characters before a dropped empty
// last line comes back as it was), and then nothing is said. When the model
// finds a difference that no reason covers, the first line that differs is
// named as it is.
#include "cli/text_survey.h"

#include <tome/tome.h>

namespace tome::cli {

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t FormFeed = 12;
constexpr uint8_t EndOfTextChar = 26;

std::string More(uint64_t count) {
    if (count <= 1) return "";
    return " (and " + std::to_string(count - 1) + (count == 2 ? " more line)" : " more lines)");
}

}  // namespace

void TextSurvey::Add(const uint8_t* data, size_t count) {
    bytes += count;
    model.Add(data, count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (afterCr) {
            afterCr = false;
            if (byte == LineFeed) {
                sawLf = true;
                EndSegment(LineEnd::CrLf);
                continue;
            }
            EndSegment(LineEnd::Cr);
        }
        if (byte == CarriageReturn) {
            sawCr = true;
            afterCr = true;
            continue;
        }
        if (byte == LineFeed) {
            sawLf = sawBareLf = true;
            if (lineFeedEnds) {
                EndSegment(LineEnd::Lf);
                continue;
            }
            // Read as it is, the line feed is a character of the packer's
            // line; an editor ends a line there.
            Content(byte);
            Mark(TextChange::MixedLineEnds, editorLine);
            EndEditorLine();
            afterBareLf = true;
            continue;
        }
        Content(byte);
    }
}

void TextSurvey::Content(uint8_t byte) {
    if (editorLineFresh) {
        editorLineFresh = false;
        if (byte == FormFeed) {
            ++editorHeadings;
            if (afterBareLf) Mark(TextChange::HiddenHeading, editorLine);
        }
        afterBareLf = false;
    }
    if (current.length == 0) {
        current.firstByte = byte;
        if (byte == FormFeed) ++formFeedStarts;
    }
    ++current.length;
    current.lastByte = byte;
    if (byte == 0) Mark(TextChange::NulByte, editorLine);
}

void TextSurvey::EndEditorLine() {
    ++editorLine;
    editorLineFresh = true;
}

void TextSurvey::EndSegment(LineEnd end) {
    current.end = end;
    current.endLine = editorLine;
    current.first = !anySegment;
    anySegment = true;
    if (holding) Classify(held, false);
    held = current;
    holding = true;
    EndEditorLine();
    afterBareLf = false;
    current = Segment{};
    current.startLine = editorLine;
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
        EndSegment(LineEnd::Cr);
    }
    model.Finish();
    if (current.length > 0) {
        current.end = LineEnd::None;
        current.endLine = editorLine;
        current.first = !anySegment;
        if (holding) Classify(held, false);
        Classify(current, true);
    } else if (holding) {
        Classify(held, true);
    }
    holding = false;
}

void TextSurvey::Classify(const Segment& segment, bool last) {
    const uint64_t length = segment.length;
    const bool ended = segment.end != LineEnd::None;
    if (length > StoredLineMax) Mark(TextChange::LongLine, segment.startLine, length);
    if (length > 0 && length % StoredLineMax == 0 && ended)
        Mark(TextChange::FullLine, segment.startLine, length, last);
    if (segment.end == LineEnd::Cr && !(last && length == 0)) Mark(TextChange::LoneCr, segment.endLine);
    if (segment.end == LineEnd::CrLf) Mark(TextChange::CrLfAmongLf, segment.endLine);
    if (!ended && !(length == 1 && segment.lastByte == EndOfTextChar))
        Mark(TextChange::NoFinalLineEnd, segment.endLine);
    if (!segment.first && length > 0 && segment.firstByte == LineFeed)
        Mark(TextChange::LeadingLineFeed, segment.startLine);
    if (last && length == 0 && ended) Mark(TextChange::EmptyLastLine, segment.startLine);
    if (last && length % StoredLineMax != 0 && segment.lastByte == EndOfTextChar)
        Mark(TextChange::EndOfText, segment.endLine);
}

void TextSurvey::Mark(TextChange change, uint64_t line, uint64_t length, bool atEnd) {
    ChangeNote& note = notes[static_cast<size_t>(change)];
    if (note.count++ == 0) {
        note.firstLine = line;
        note.length = length;
        note.atEnd = atEnd;
    }
}

bool TextSurvey::Changes() const {
    return LineFeedFlavour() ? !model.ComesBackWithLineFeeds() : !model.ComesBack();
}

bool TextSurvey::Refuses() const {
    return Changes() || Note(TextChange::HiddenHeading).count > 0;
}

std::vector<SurveyNote> TextSurvey::Describe() const {
    std::vector<SurveyNote> lines;
    auto add = [&](TextChange change, const std::string& what, bool refuses) {
        const ChangeNote& note = Note(change);
        if (note.count == 0) return false;
        lines.push_back({"line " + std::to_string(note.firstLine) + ": " + what + More(note.count), refuses});
        return true;
    };
    const std::string limit = std::to_string(StoredLineMax);
    const bool lineFeedFlavour = LineFeedFlavour();
    const std::string endComesBack = lineFeedFlavour ? "a line feed" : "CR LF";

    add(TextChange::NulByte, "a NUL byte (binary data?); it is kept as it is", false);
    if (sawCr && !lineFeedEnds) {
        add(TextChange::MixedLineEnds,
            "ends with a line feed alone, other lines with a carriage return (mixed line ends): the format "
            "reads it as part of the next line",
            false);
    }
    add(TextChange::HiddenHeading,
        "a chapter heading after a line feed alone is not seen: the format sees " +
            std::to_string(StoredHeadings()) + " of the " + std::to_string(EditorHeadings()) +
            " headings (--lf sees them)",
        true);
    if (const uint64_t capped = model.CappedChapters(); capped > 0) {
        const uint64_t first = model.FirstCappedChapter();
        lines.push_back({(first == 0 ? std::string("the text") : "chapter " + std::to_string(first)) +
                             " has more than 65535 lines: the index stores 65535 for it (tome counts them)" +
                             (capped > 1 ? " (and " + std::to_string(capped - 1) + " more)" : ""),
                         false});
    }
    if (!Changes()) return lines;

    bool named = false;
    const ChangeNote& longLine = Note(TextChange::LongLine);
    const uint64_t pieces = longLine.length / StoredLineMax, rest = longLine.length % StoredLineMax;
    named |= add(TextChange::LongLine,
                 std::to_string(longLine.length) + " characters, more than " + limit + ": it comes back as " +
                     (pieces == 1 ? "a line of " + limit + " and an empty line"
                                  : std::to_string(pieces) + " lines of " + limit +
                                        ", each followed by an empty line") +
                     (rest > 0 ? ", then a line of " + std::to_string(rest) : ""),
                 true);
    const ChangeNote& full = Note(TextChange::FullLine);
    named |= add(TextChange::FullLine,
                 std::to_string(full.length) + " characters, a multiple of " + limit + ": " +
                     (full.atEnd ? "an empty line comes back" : "two empty lines come back") + " after " +
                     (full.length > StoredLineMax ? "its last piece" : "it"),
                 true);
    named |= add(TextChange::LoneCr,
                 "ends with a carriage return alone: it comes back ended by " + endComesBack, true);
    if (lineFeedFlavour) {
        named |=
            add(TextChange::CrLfAmongLf,
                "ends with CR LF among lines ended by a line feed alone (mixed line ends): it comes back "
                "ended by a line feed",
                true);
    }
    named |= add(TextChange::NoFinalLineEnd,
                 "the last line has no line end: it comes back ended by " + endComesBack, true);
    named |= add(TextChange::LeadingLineFeed,
                 "a line feed alone right after a line end is taken as part of that line end: it is dropped",
                 true);
    named |= add(TextChange::EmptyLastLine, "the empty last line is dropped", true);
    named |= add(TextChange::EndOfText, "the character 26 (^Z) that ends the text is dropped", true);
    if (!named) {
        lines.push_back({"line " + std::to_string(model.DifferenceLine(lineFeedFlavour)) +
                             ": it does not come back as it is",
                         true});
    }
    return lines;
}

}  // namespace tome::cli
