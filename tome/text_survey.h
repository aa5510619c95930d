// What packing would change in a plain text, found in one pass over its
// bytes before anything is written. The packer reads lines of at most 254
// characters ended by CR LF or CR alone; some texts do not survive that as
// they are, and `tome pack` says so (or, with --strict, refuses).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tome::cli {

// The kinds of change, each reported once with its first line and a count.
enum class TextChange {
    LongLine,       // more than 254 characters: comes back cut into lines of 254
    FullLine,       // a multiple of 254 characters: an empty line comes back after it
    EmptyLastLine,  // a carriage return that is the last byte, after a line end: dropped
    EndOfText,      // a character 26 (^Z) that ends the text: dropped
    NulByte,        // a NUL byte: binary data, not a help text
};
constexpr size_t TextChangeKinds = 5;

struct ChangeNote {
    uint64_t firstLine = 0;  // 1-based line of the input; 0 when the change does not occur
    uint64_t count = 0;      // lines it occurs on
    uint64_t length = 0;     // characters of the first such line
};

// Feeds on the text's bytes in order. With lineFeedEnds, a line feed alone
// ends a line too, as `pack --lf` reads it; without, it is a character of
// the line. Lines are numbered as an editor numbers them.
class TextSurvey {
  public:
    explicit TextSurvey(bool lineFeedEnds) : lineFeedEnds(lineFeedEnds) {}
    void Add(const uint8_t* data, size_t count);
    void Finish();

    const ChangeNote& Note(TextChange change) const { return notes[static_cast<size_t>(change)]; }
    bool Changes() const;  // any note at all
    uint64_t Bytes() const { return bytes; }
    // The most bytes the text's indexed help file can have (records and
    // text), from what was counted: enough to tell whether a block size
    // surely holds it.
    uint64_t IndexedSizeBound() const;
    bool SawCarriageReturn() const { return sawCr; }
    bool SawLineFeed() const { return sawLf; }

    // One line per change in the user's words: "line 12: 300 characters ...".
    std::vector<std::string> Describe() const;

  private:
    enum class LineEnd { Pair, CarriageReturn, LastCarriageReturn, None };
    void EndLine(LineEnd end);
    void Mark(TextChange change, uint64_t line, uint64_t length);

    bool lineFeedEnds;
    std::array<ChangeNote, TextChangeKinds> notes{};
    uint64_t bytes = 0;
    uint64_t formFeedStarts = 0;
    bool sawCr = false, sawLf = false;

    uint64_t lineNumber = 1;  // of the line being read
    uint64_t length = 0;      // its characters so far
    uint8_t lastChar = 0;
    bool hasNul = false;
    bool afterCr = false;        // a carriage return seen, its follower not yet
    bool fullThenEmpty = false;  // since the last line that got an empty line added, only empty lines
};

}  // namespace tome::cli
