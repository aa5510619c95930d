// What scripts do with help files, as library calls: find a chapter by what
// a user types, read its text with the line ends wanted, convert between the
// encodings help texts come in and UTF-8, pack a text with Unix line ends,
// and count lines in the numberings the tome tool shows.
//
// Every call here is safe on several threads at once for separate readers;
// one HelpReader is used by one thread at a time (see tome.h). Nothing here
// throws but std::bad_alloc from the string calls; calls that return a
// Status report running out of memory as StatusCode::OutOfMemory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tome/export.h>
#include <tome/tome.h>

namespace tome {

// ---- Encodings -----------------------------------------------------------

// Help texts are usually DOS text in code page 437. Auto decides per text:
// UTF-8 when the whole text is valid UTF-8, code page 437 otherwise.
enum class TextEncoding { Auto, Cp437, Latin1, Utf8 };

// "auto", "cp437", "latin1", "utf-8" (also "utf8", "ibm437", "437",
// "iso-8859-1", "latin-1", any case). False for another name.
TOME_API bool ParseTextEncoding(std::string_view name, TextEncoding& encoding);
TOME_API const char* TextEncodingName(TextEncoding encoding);  // "auto", "cp437", "latin1", "utf-8"

TOME_API bool IsValidUtf8(std::string_view bytes);
// One character as UTF-8; a value that is no character (a surrogate, beyond
// U+10FFFF) as U+FFFD.
TOME_API void AppendUtf8(std::string& out, char32_t code);
// The encoding a text is read in: Auto resolved for these bytes.
TOME_API TextEncoding ResolveTextEncoding(TextEncoding chosen, std::string_view bytes);

// Text in an encoding, as UTF-8. In UTF-8 (and Auto on valid UTF-8) the bytes
// come out as they are; a byte sequence that is not valid UTF-8 becomes
// U+FFFD, one per byte, so nothing is lost silently. Every byte of code page
// 437 and Latin-1 has its character.
TOME_API std::string DecodeToUtf8(std::string_view bytes, TextEncoding encoding);

// The same text as code points (UTF-32), one per character, U+FFFD for each
// byte that is not valid UTF-8: for a caller that works in wide characters.
TOME_API std::u32string DecodeToUtf32(std::string_view bytes, TextEncoding encoding);

// UTF-8 text into an encoding (Auto: code page 437). A character the code
// page lacks, and a byte that is not valid UTF-8, becomes '?'; replaced, when
// given, counts them. To UTF-8 it is the same as DecodeToUtf8.
TOME_API std::string EncodeFromUtf8(std::string_view utf8, TextEncoding encoding, size_t* replaced = nullptr);

// A chapter name read in an encoding. Names are stored cut to ChapterNameMax
// bytes, so a UTF-8 name may end inside a character: Auto reads such a name
// (whose only fault is that end) as UTF-8 still. front is the name without
// the broken bytes, encoding Utf8, and rest the broken bytes. Any other name:
// front is the whole name, encoding the one chosen, rest empty.
struct StoredName {
    std::string_view front;
    TextEncoding encoding = TextEncoding::Auto;
    std::string_view rest;
};
TOME_API StoredName SplitStoredName(std::string_view stored, TextEncoding chosen);
// The name as UTF-8 (SplitStoredName's front decoded, each byte of its rest
// a U+FFFD): how FindChapterByName reads names in an encoding.
TOME_API std::string ChapterNameToUtf8(std::string_view stored, TextEncoding encoding);

// ---- Chapters by what a user types --------------------------------------

// The outcome of a lookup. found: chapter is the one chapter asked for, and
// position its place in Chapters(). Not found with candidates: the query is
// ambiguous and candidates are every chapter the first matching stage gave,
// in file order. Not found and no candidates: nothing matches.
struct ChapterLookup {
    bool found = false;
    Chapter chapter;
    size_t position = 0;
    std::vector<Chapter> candidates;
};

// True for "#" and decimal digits: a query by number.
TOME_API bool IsChapterNumberQuery(std::string_view query);

// How a caller reads a stored chapter name: the text its user types and sees
// for it (the tome tool: in the locale's character set). Empty: the stored
// bytes only.
using ChapterNameReading = std::function<std::string(std::string_view stored)>;

// The chapter that query names, by the rules of `tome show`, each stage tried
// only when the one before matched nothing:
//   1. "#N": the chapter numbered N (0 is the preamble, when the text has
//      lines before its first heading);
//   2. the name exactly; a query longer than a stored name also matches when
//      its first ChapterNameMax characters do, as names are stored cut;
//   3. the name without regard to ASCII case (cut the same way);
//   4. a prefix of the name without regard to ASCII case.
// At each stage a name matches as stored (its bytes) or as read (encoding:
// ChapterNameToUtf8 in that encoding; read: the caller's reading), the way
// the query was typed: "Résumé" typed in UTF-8 finds a name stored in code
// page 437. A read name of the full ChapterNameMax bytes matches a longer
// query that begins with it.
// Several chapters at one stage make the query ambiguous. The preamble is
// reached by number only. A number is looked up in the index if it was read,
// else in the chapter's own records only; a name reads the whole index when
// it was not read (a failure there is the Status); a query that matches
// nothing is no failure.
TOME_API Status FindChapterByName(HelpReader& reader, std::string_view query, ChapterLookup& lookup,
                                  TextEncoding encoding);
// The same with names read in TextEncoding::Auto (the call of 1.0).
TOME_API Status FindChapterByName(HelpReader& reader, std::string_view query, ChapterLookup& lookup);
TOME_API Status FindChapterByName(HelpReader& reader, std::string_view query, const ChapterNameReading& read,
                                  ChapterLookup& lookup);
// The same rules over chapters at hand (a reader's whole Chapters(), in file
// order); "#N" is the chapter of that number among them.
TOME_API Status FindChapterAmong(const std::vector<Chapter>& chapters, std::string_view query,
                                 const ChapterNameReading& read, ChapterLookup& lookup);

// One line for a lookup that found no single chapter, as `tome show` says it:
// "No chapter named 'x'", "No chapter #N" or "Chapter name 'x' is ambiguous:
// it matches #2 Name, #5 Other" (the first ten, then "and N more"), the
// candidates' names as read gives them (the stored bytes when it is empty).
TOME_API std::string LookupMessage(std::string_view query, const ChapterLookup& lookup,
                                   const ChapterNameReading& read);
// The same with the candidates' stored names (the call of 1.0).
TOME_API std::string LookupMessage(std::string_view query, const ChapterLookup& lookup);

// ---- Line ends -----------------------------------------------------------

// Stored lines end with a carriage return alone.
enum class LineEnd {
    Lf,      // "\n", as a Unix text has it
    CrLf,    // "\r\n", as TOMEUN writes the text
    Stored,  // "\r", the bytes as the file holds them
};

// The stored text with each carriage return turned into the line end. Each
// byte is converted on its own, so a text streamed in pieces (StreamChapter)
// may be converted piece by piece.
TOME_API std::string ConvertLineEnds(std::string_view stored, LineEnd lineEnd);
// The same, appended to out.
TOME_API void AppendWithLineEnds(std::string_view stored, LineEnd lineEnd, std::string& out);

// Unpacked text (UnpackText's: every line ended by CR LF, and no carriage
// return inside a line, as one ends a stored line) with line feed line ends:
// the carriage returns taken out, in place. Works piece by piece; gives the
// piece's new length.
TOME_API size_t UnpackedToLineFeeds(char* data, size_t count);

// A chapter's text, every line ended by lineEnd.
TOME_API Status ReadChapterWithLineEnds(HelpReader& reader, const Chapter& chapter, LineEnd lineEnd,
                                        std::string& text);

// ---- Packing a Unix text -------------------------------------------------

// How the text given to a pack call ends its lines.
enum class TextLineEnds {
    Stored,    // CR LF or CR alone, as TOMEPK reads it; a line feed alone is a character
    LineFeed,  // a line feed alone ends a line too (a carriage return is put before it)
    Auto,      // LineFeed when the text has a line feed and no carriage return, as `tome pack` does
};

// Whether Auto reads this text as LineFeed.
TOME_API bool HasUnixLineEnds(std::string_view text);
// The text with a carriage return before every line feed that has none.
TOME_API std::string WithCarriageReturns(std::string_view text);
// The same for a text that comes in pieces, in order, appended to out:
// afterCarriageReturn tells whether the piece before ended with a carriage
// return (false at the start), and is set for the next piece.
TOME_API void AppendWithCarriageReturns(std::string_view piece, bool& afterCarriageReturn, std::string& out);

// PackText for a text with the given line ends: with LineFeed (or Auto on a
// Unix text) the result is TOMEPK's file for the text with CR LF line ends.
TOME_API Status PackTextWithLineEnds(std::string_view text, TextLineEnds lineEnds,
                                     std::vector<uint8_t>& packed, const PackSettings& settings);

// ---- What the format would change in a text ----------------------------

// What a round trip through the format (pack, then unpack) would change in a
// plain text, found in one pass over its bytes before anything is written:
// the survey `tome pack` prints. The verdict comes from an exact model of
// pack and unpack: "no change" means unpack gives the very bytes back
// (unpack --lf, that is with line feeds for CR LF, for a text read with line
// feed line ends that has them). Each change is named with its first line
// (LineNumbering::InInput) and a count.
// The kinds of change and of note, each reported once with its first line and a count.
enum class TextChange {
    LongLine,         // more than StoredLineMax characters: comes back cut, an empty line after each piece
    FullLine,         // a multiple of StoredLineMax characters: empty lines come back after it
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

// Feeds on the text's bytes in order, in bounded memory whatever the text's
// size. With lineFeedEnds, a line feed alone ends a line too, as
// TextLineEnds::LineFeed reads it; without, it is a character of the line.
// Lines are numbered as an editor numbers them: CR LF, CR alone and LF
// alone each end one. Add and Describe may throw std::bad_alloc.
class TOME_API TextSurvey {
  public:
    explicit TextSurvey(bool lineFeedEnds);
    ~TextSurvey();
    TextSurvey(TextSurvey&&) noexcept;
    TextSurvey& operator=(TextSurvey&&) noexcept;

    void Add(const uint8_t* data, size_t count);
    void Finish();  // after the last Add, before any question below

    const ChangeNote& Note(TextChange change) const;
    bool Changes() const;  // the round trip does not give the text back
    bool Refuses() const;  // a strict packer refuses: a change, or a heading the format does not see
    uint64_t Bytes() const;
    // The most bytes the text's indexed help file can have (records and
    // text), from what was counted: enough to tell whether a block size
    // surely holds it.
    uint64_t IndexedSizeBound() const;
    bool SawCarriageReturn() const;
    bool SawLineFeed() const;
    uint64_t StoredHeadings() const;  // chapter headings the format sees
    uint64_t EditorHeadings() const;  // lines an editor shows beginning with ^L
    uint64_t CappedChapters() const;  // chapters of more lines than the index's count holds

    // One line per change or note in the user's words: "line 12: 300
    // characters ...", with whether a strict packer refuses for it.
    std::vector<SurveyNote> Describe() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// ---- Line numbers --------------------------------------------------------

// The numberings tome shows. All count from 1.
enum class LineNumbering {
    InChapter,  // from the chapter's first line (its heading): `tome search`, the viewer
    InText,     // from the first line of the whole unpacked text: `tome search -n`
    InInput,    // from the first line of the plain text given to pack, a line cut at
                // StoredLineMax counted once: what `tome pack` names in its survey
};

// The InText number of a chapter's first line (InChapter line k of the chapter
// is InText line first + k - 1). Counts the lines of the chapters before it,
// streaming those whose count is not stored.
TOME_API Status FirstTextLine(HelpReader& reader, const Chapter& chapter, uint64_t& first);

}  // namespace tome
