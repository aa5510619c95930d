// What a round trip through the format would change in a plain text, found in
// one pass over its bytes before anything is written. The verdict comes from
// an exact model of pack and unpack (round_trip_model.h): "no change" means
// unpack gives the very bytes back (unpack --lf for a text read with --lf
// that has line feed line ends). Each change is named with its first line and
// a count; `tome pack` warns, or with --strict refuses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/round_trip_model.h"

namespace tome::cli {

// The kinds of change and of note, each reported once with its first line and a count.
enum class TextChange {
    LongLine,         // more than 254 characters: comes back cut, an empty line after each piece
    FullLine,         // a multiple of 254 characters: empty lines come back after it
    LoneCr,           // ended by a carriage return alone: comes back with another line end
    CrLfAmongLf,      // ended by CR LF in a text of line feed ends read with --lf
    NoFinalLineEnd,   // the last line has no line end: it comes back with one
    LeadingLineFeed,  // a line feed right after a line end: taken into that line end
    EmptyLastLine,    // an empty last line: dropped
    EndOfText,        // a character 26 (^Z) that ends the text: dropped
    Other,            // the text does not come back and none of the above says why
    NulByte,          // note: a NUL byte (kept as it is)
    MixedLineEnds,    // note: a line ended by a line feed alone among carriage return ends
    HiddenHeading,    // a heading after a line feed alone, which the format does not see
};
constexpr size_t TextChangeKinds = 12;

struct ChangeNote {
    uint64_t firstLine = 0;  // 1-based line of the input; 0 when the change does not occur
    uint64_t count = 0;      // lines it occurs on
    uint64_t length = 0;     // characters of the first such line
    bool atEnd = false;      // the first such line is the text's last
};

// One line of the survey's report, and whether --strict refuses for it.
struct SurveyNote {
    std::string text;
    bool refuses = false;
};

// Feeds on the text's bytes in order. With lineFeedEnds, a line feed alone
// ends a line too, as `pack --lf` reads it; without, it is a character of
// the line. Lines are numbered as an editor numbers them: CR LF, CR alone and
// LF alone each end one.
class TextSurvey {
  public:
    explicit TextSurvey(bool lineFeedEnds) : lineFeedEnds(lineFeedEnds), model(lineFeedEnds) {}
    void Add(const uint8_t* data, size_t count);
    void Finish();

    const ChangeNote& Note(TextChange change) const { return notes[static_cast<size_t>(change)]; }
    bool Changes() const;  // the round trip does not give the text back
    bool Refuses() const;  // --strict refuses: a change, or a heading the format does not see
    uint64_t Bytes() const { return bytes; }
    // The most bytes the text's indexed help file can have (records and
    // text), from what was counted: enough to tell whether a block size
    // surely holds it.
    uint64_t IndexedSizeBound() const;
    bool SawCarriageReturn() const { return sawCr; }
    bool SawLineFeed() const { return sawLf; }
    uint64_t StoredHeadings() const { return model.Headings(); }  // chapter headings the format sees
    uint64_t EditorHeadings() const { return editorHeadings; }    // lines an editor shows beginning with ^L
    uint64_t CappedChapters() const { return model.CappedChapters(); }

    // One line per change or note in the user's words: "line 12: 300 characters ...".
    std::vector<SurveyNote> Describe() const;

  private:
    enum class LineEnd { CrLf, Cr, Lf, None };
    // A line as the packer reads it (a "segment": it may hold line feeds
    // when they do not end lines), held until it is known whether it is the last.
    struct Segment {
        uint64_t startLine = 0, endLine = 0, length = 0;
        uint8_t firstByte = 0, lastByte = 0;
        LineEnd end = LineEnd::None;
        bool first = false;
    };
    void Content(uint8_t byte);
    void EndSegment(LineEnd end);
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

}  // namespace tome::cli
