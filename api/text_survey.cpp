// The survey reads the text twice over in one pass: the round-trip model
// gives the verdict, and the lines as the packer reads them (segments, ended
// by CR LF, CR alone and, with --lf, LF alone) give the reasons. A reason is
// named only when the verdict says the text does not come back: some changes
// make up for one another (a line of 254 characters before a dropped empty
// last line comes back as it was), and then nothing is said. When the model
// finds a difference that no reason covers, the first line that differs is
// named as it is.
#include <tome/text.h>

#include "api/round_trip_model.h"
#include "format/help_format.h"

namespace tome {

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t EndOfTextChar = 26;

std::string More(uint64_t count) {
    if (count <= 1) return "";
    return " (and " + std::to_string(count - 1) + (count == 2 ? " more line)" : " more lines)");
}

// The survey's state: the model, the notes and the segment being read. Its
// code stays inside the library: only TextSurvey's own calls are exported.
struct Survey {
    explicit Survey(bool feedEnds) : lineFeedEnds(feedEnds), model(feedEnds) {}
    void Add(const uint8_t* data, size_t count);
    void Finish();
    const ChangeNote& Note(TextChange change) const { return notes[static_cast<size_t>(change)]; }
    bool Changes() const;
    bool Refuses() const;
    uint64_t IndexedSizeBound() const;
    std::vector<SurveyNote> Describe() const;
    enum class SegmentEnd { CrLf, Cr, Lf, None };
    // A line as the packer reads it (a "segment": it may hold line feeds
    // when they do not end lines), held until it is known whether it is the last.
    struct Segment {
        uint64_t startLine = 0, endLine = 0, length = 0;
        uint8_t firstByte = 0, lastByte = 0;
        SegmentEnd end = SegmentEnd::None;
        bool first = false;
    };
    void Content(uint8_t byte);
    void EndSegment(SegmentEnd end);
    void EndEditorLine();
    void Classify(const Segment& segment, bool last);
    void Mark(TextChange change, uint64_t line, uint64_t length = 0, bool atEnd = false);
    bool LineFeedFlavour() const { return lineFeedEnds && sawBareLf; }

    bool lineFeedEnds;
    RoundTripModel model;
    std::array<ChangeNote, TextChangeKinds> notes{};
    uint64_t bytes = 0;
    uint64_t formFeedStarts = 0;  // lines as the packer reads them that begin with a form feed
    bool sawCr = false, sawLf = false, sawBareLf = false;
    bool afterCr = false;  // a carriage return seen, its follower not yet

    uint64_t editorLine = 1;      // the line being read
    bool editorLineFresh = true;  // nothing of it read yet
    bool afterBareLf = false;     // the line before it ended with a line feed alone
    uint64_t editorHeadings = 0;

    Segment current{.startLine = 1};  // the segment being read
    Segment held;                     // the one before it
    bool holding = false;
    bool anySegment = false;
};

}  // namespace

struct TextSurvey::Impl : Survey {
    using Survey::Survey;
};

void Survey::Add(const uint8_t* data, size_t count) {
    bytes += count;
    model.Add(data, count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (afterCr) {
            afterCr = false;
            if (byte == LineFeed) {
                sawLf = true;
                EndSegment(SegmentEnd::CrLf);
                continue;
            }
            EndSegment(SegmentEnd::Cr);
        }
        if (byte == CarriageReturn) {
            sawCr = true;
            afterCr = true;
            continue;
        }
        if (byte == LineFeed) {
            sawLf = sawBareLf = true;
            if (lineFeedEnds) {
                EndSegment(SegmentEnd::Lf);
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

void Survey::Content(uint8_t byte) {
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

void Survey::EndEditorLine() {
    ++editorLine;
    editorLineFresh = true;
}

void Survey::EndSegment(SegmentEnd end) {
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
uint64_t Survey::IndexedSizeBound() const {
    constexpr uint64_t RecordBytes = RecordSize;
    const uint64_t pieces = bytes / StoredLineMax + 1;
    return RecordBytes * (2 + formFeedStarts + pieces) + bytes + pieces;
}

void Survey::Finish() {
    if (afterCr) {
        afterCr = false;
        EndSegment(SegmentEnd::Cr);
    }
    model.Finish();
    if (current.length > 0) {
        current.end = SegmentEnd::None;
        current.endLine = editorLine;
        current.first = !anySegment;
        if (holding) Classify(held, false);
        Classify(current, true);
    } else if (holding) {
        Classify(held, true);
    }
    holding = false;
}

void Survey::Classify(const Segment& segment, bool last) {
    const uint64_t length = segment.length;
    const bool ended = segment.end != SegmentEnd::None;
    if (length > StoredLineMax) Mark(TextChange::LongLine, segment.startLine, length);
    if (length > 0 && length % StoredLineMax == 0 && ended)
        Mark(TextChange::FullLine, segment.startLine, length, last);
    if (segment.end == SegmentEnd::Cr && !(last && length == 0)) Mark(TextChange::LoneCr, segment.endLine);
    if (segment.end == SegmentEnd::CrLf) Mark(TextChange::CrLfAmongLf, segment.endLine);
    if (!ended && !(length == 1 && segment.lastByte == EndOfTextChar))
        Mark(TextChange::NoFinalLineEnd, segment.endLine);
    if (!segment.first && length > 0 && segment.firstByte == LineFeed)
        Mark(TextChange::LeadingLineFeed, segment.startLine);
    if (last && length == 0 && ended) Mark(TextChange::EmptyLastLine, segment.startLine);
    if (last && length % StoredLineMax != 0 && segment.lastByte == EndOfTextChar)
        Mark(TextChange::EndOfText, segment.endLine);
}

void Survey::Mark(TextChange change, uint64_t line, uint64_t length, bool atEnd) {
    ChangeNote& note = notes[static_cast<size_t>(change)];
    if (note.count++ == 0) {
        note.firstLine = line;
        note.length = length;
        note.atEnd = atEnd;
    }
}

bool Survey::Changes() const {
    return LineFeedFlavour() ? !model.ComesBackWithLineFeeds() : !model.ComesBack();
}

bool Survey::Refuses() const {
    return Changes() || Note(TextChange::HiddenHeading).count > 0;
}

std::vector<SurveyNote> Survey::Describe() const {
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
            std::to_string(model.Headings()) + " of the " + std::to_string(editorHeadings) +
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

// The public face: each call the Impl's.
TextSurvey::TextSurvey(bool lineFeedEnds) : impl(std::make_unique<Impl>(lineFeedEnds)) {}
TextSurvey::~TextSurvey() = default;
TextSurvey::TextSurvey(TextSurvey&&) noexcept = default;
TextSurvey& TextSurvey::operator=(TextSurvey&&) noexcept = default;

void TextSurvey::Add(const uint8_t* data, size_t count) {
    impl->Add(data, count);
}
void TextSurvey::Finish() {
    impl->Finish();
}
const ChangeNote& TextSurvey::Note(TextChange change) const {
    return impl->Note(change);
}
bool TextSurvey::Changes() const {
    return impl->Changes();
}
bool TextSurvey::Refuses() const {
    return impl->Refuses();
}
uint64_t TextSurvey::Bytes() const {
    return impl->bytes;
}
uint64_t TextSurvey::IndexedSizeBound() const {
    return impl->IndexedSizeBound();
}
bool TextSurvey::SawCarriageReturn() const {
    return impl->sawCr;
}
bool TextSurvey::SawLineFeed() const {
    return impl->sawLf;
}
uint64_t TextSurvey::StoredHeadings() const {
    return impl->model.Headings();
}
uint64_t TextSurvey::EditorHeadings() const {
    return impl->editorHeadings;
}
uint64_t TextSurvey::CappedChapters() const {
    return impl->model.CappedChapters();
}
std::vector<SurveyNote> TextSurvey::Describe() const {
    return impl->Describe();
}

}  // namespace tome
