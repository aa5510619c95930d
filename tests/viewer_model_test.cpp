// The viewer's screen logic without a terminal: the text's encodings, the
// display form and wrapping, references, search across chapters, history,
// and the viewer itself driven key by key over small packed files, read
// back from its cell grid. Also which blocks it expands.
#include <clocale>
#include <cwchar>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "cli/text/text_encoding.h"
#include "cli/viewer/chapter_references.h"
#include "cli/viewer/chapter_store.h"
#include "cli/viewer/display_text.h"
#include "cli/viewer/key_map.h"
#include "cli/viewer/place_history.h"
#include "cli/viewer/search_task.h"
#include "cli/viewer/text_search.h"
#include "cli/viewer/viewer_model.h"
#include "cli/viewer/viewer_strings.h"
#include "tests/test_support.h"

namespace tome::viewer {
namespace {

// Widths and case folding of characters beyond ASCII need a UTF-8 locale.
const bool localeSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;

// --- encodings ----------------------------------------------------------------

TEST(TextEncodingTest, DecodesEachEncodingAndResolvesAuto) {
    ASSERT_TRUE(localeSet);
    const struct {
        std::string bytes;
        Encoding encoding;
        std::wstring text;
        Encoding resolved;
    } cases[] = {
        {"plain", Encoding::Auto, L"plain", Encoding::Utf8},
        {"\xDA\xC4\xBF \x82t\x82", Encoding::Cp437, L"\x250C\x2500\x2510 \xE9t\xE9", Encoding::Cp437},
        {"\xDA\xC4\xBF \x82t\x82", Encoding::Auto, L"\x250C\x2500\x2510 \xE9t\xE9", Encoding::Cp437},
        {"caf\xE9", Encoding::Latin1, L"caf\xE9", Encoding::Latin1},
        {"caf\xC3\xA9 \xE2\x94\x80", Encoding::Auto, L"caf\xE9 \x2500", Encoding::Utf8},
        // Forced UTF-8 on bytes that are not: one stand-in per bad byte.
        {"a\xFF\xC3"
         "b",
         Encoding::Utf8,
         L"a\xFFFD\xFFFD"
         L"b",
         Encoding::Utf8},
        // One bad byte anywhere makes the whole text code page 437.
        {"caf\xC3\xA9 \xFF", Encoding::Auto, L"caf\x251C\x2310 \x00A0", Encoding::Cp437},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeText(c.bytes, c.encoding), c.text) << c.bytes;
        EXPECT_EQ(ResolveTextEncoding(c.encoding, c.bytes), c.resolved) << c.bytes;
    }
}

TEST(TextEncodingTest, Utf8ValidationAtTheEdges) {
    // The valid and invalid rows sit on either side of each limit: F4 8F BF BF is the last code
    // point and F4 90 80 80 the next one up. The cut sequence follows exactly eight ASCII bytes,
    // so a check that skips ASCII in groups of eight must still look at the remainder.
    const struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"ascii only, longer than eight bytes", true},
        {"\xC2\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"abcdefgh\xE2\x94", false},  // cut at the end
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextEncodingTest, ConvertsForTheTerminalAndKeepsUtf8Bytes) {
    // C9 opens a two-byte UTF-8 sequence but CD is no continuation byte, so Auto cannot take these
    // bytes for UTF-8 and falls to code page 437. The line ends must pass through unchanged.
    const std::string box = "\xC9\xCD\xBB\r\n\xBA\x82\xBA\r\n";  // a double-line box with an e acute
    EXPECT_EQ(ConvertText(box, Encoding::Auto, "UTF-8"),
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\xE2\x95\x91\xC3\xA9\xE2\x95\x91\r\n");
    // Under Latin-1 each byte is the code point of the same value, so C9 becomes C3 89, and 82
    // becomes the control character C2 82 instead of an accented letter.
    EXPECT_EQ(ConvertText(box, Encoding::Latin1, "UTF-8"),
              "\xC3\x89\xC3\x8D\xC2\xBB\r\n\xC2\xBA\xC2\x82\xC2\xBA\r\n");
    const std::string utf8 = "\xE4\xB8\xAD na\xC3\xAFve";
    EXPECT_EQ(ConvertText(utf8, Encoding::Auto, "UTF-8"), utf8);
    // A character the target lacks becomes one question mark, not one for each of its three UTF-8
    // bytes, and the conversion carries on: the i with diaeresis still comes out as the single
    // byte EF.
    EXPECT_EQ(ConvertText(utf8, Encoding::Utf8, "ISO-8859-1"), "? na\xEFve");  // no such letter in Latin-1
    EXPECT_EQ(ConvertText("\xFF ok", Encoding::Utf8, "UTF-8"), "\xEF\xBF\xBD ok");
    // ANSI_X3.4-1968 is the name glibc reports for the plain ASCII character set of the C locale.
    // Here the accented letter must turn into its base letter, not a question mark.
    EXPECT_EQ(ConvertText("\x82", Encoding::Cp437, "ANSI_X3.4-1968"), "e");  // transliterated
}

TEST(TextEncodingTest, EncodingNames) {
    const struct {
        const char* name;
        std::optional<Encoding> encoding;
    } cases[] = {{"auto", Encoding::Auto},     {"CP437", Encoding::Cp437},       {"ibm437", Encoding::Cp437},
                 {"latin1", Encoding::Latin1}, {"ISO-8859-1", Encoding::Latin1}, {"utf-8", Encoding::Utf8},
                 {"UTF8", Encoding::Utf8},     {"ebcdic", std::nullopt},         {"", std::nullopt}};
    for (const auto& c : cases) {
        Encoding parsed = Encoding::Auto;
        const bool known = ParseTextEncoding(c.name, parsed);
        EXPECT_EQ(known ? std::optional<Encoding>(parsed) : std::nullopt, c.encoding) << c.name;
        EXPECT_EQ(EncodingOrAuto(c.name), c.encoding.value_or(Encoding::Auto)) << c.name;
    }
    for (Encoding e : {Encoding::Auto, Encoding::Cp437, Encoding::Latin1, Encoding::Utf8})
        EXPECT_EQ(EncodingOrAuto(TextEncodingName(e)), e);
}

// --- display form and wrapping -------------------------------------------------

TEST(DisplayTextTest, DisplayFormOfLines) {
    ASSERT_TRUE(localeSet);
    const struct {
        std::wstring decoded;
        std::wstring shown;
    } cases[] = {
        {L"a\tb", L"a       b"},
        {L"12345678\tx", L"12345678        x"},
        {L"\x4E2D\tx", L"\x4E2D      x"},  // a wide character takes two of the tab's columns
        {L"bell\x07 del\x7F", L"bell^G del^?"},
        {L"c1\x85!", L"c1\xFFFD!"},
        {L"\x0301start", L"\xFFFDstart"},  // a combining mark with nothing to combine with
        {L"e\x0301", L"e\x0301"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayLine(c.decoded), c.shown) << Utf8FromWide(c.decoded);
}

TEST(DisplayTextTest, ChapterTextDropsTheHeadingsFormFeedOnly) {
    // A carriage return ends a stored line, and the last line counts even without one. The final
    // argument says the text opens with a heading, so only the form feed at the very start is
    // removed; the later one is shown as ^L.
    DisplayText text = MakeDisplayText("\fName  title\r\fnot a heading\rlast", Encoding::Auto, true);
    ASSERT_EQ(text.lines.size(), 3u);
    EXPECT_TRUE(text.heading);
    EXPECT_EQ(text.lines[0], L"Name  title");
    EXPECT_EQ(text.lines[1], L"^Lnot a heading");
    EXPECT_EQ(text.lines[2], L"last");
    // Each carriage return closes one line, so two of them after the word give the word and one
    // empty line, with no third line after the last return.
    DisplayText preamble = MakeDisplayText("first\r\r", Encoding::Auto, false);
    EXPECT_FALSE(preamble.heading);
    EXPECT_EQ(preamble.lines, (std::vector<std::wstring>{L"first", L""}));
}

std::vector<std::wstring> RowTexts(const std::vector<std::wstring>& lines, int width) {
    std::vector<std::wstring> out;
    // A row is a half-open range of character offsets within one line, so the length is end minus
    // begin, and the rows of a line joined together give the line back, blanks included.
    for (const Row& row : WrapLines(lines, width))
        out.push_back(lines[row.line].substr(row.begin, row.end - row.begin));
    return out;
}

TEST(DisplayTextTest, WrapsAtBlanksAndCutsLongWords) {
    ASSERT_TRUE(localeSet);
    const struct {
        std::wstring line;
        int width;
        std::vector<std::wstring> rows;
    } cases[] = {
        {L"", 10, {L""}},
        {L"exactly10!", 10, {L"exactly10!"}},
        {L"one two three", 8, {L"one two ", L"three"}},
        {L"abcdefghijkl", 5, {L"abcde", L"fghij", L"kl"}},
        {L"ab cdefghijkl", 5, {L"ab ", L"cdefg", L"hijkl"}},
        {L"abcd efgh", 4, {L"abcd ", L"efgh"}},                    // the blank hangs past the edge
        {L"\x4E2D\x6587\x5B57", 5, {L"\x4E2D\x6587", L"\x5B57"}},  // a wide character is never split
        {L"e\x0301"
         L"e\x0301"
         L"e\x0301",
         2,
         {L"e\x0301"
          L"e\x0301",
          L"e\x0301"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowTexts({c.line}, c.width), c.rows) << Utf8FromWide(c.line) << " at " << c.width;
}

// On any text and width the rows cover every line exactly once, in order,
// and none is wider than the width but for a blank hanging at its end.
TEST(DisplayTextTest, RowsCoverEveryLineAndFitTheWidth) {
    // Latin-1 gives every byte a character, so random bytes cannot be refused or change the
    // encoding chosen.
    const test::Bytes random = test::RandomText(7, 20000);
    DisplayText text = MakeDisplayText(std::string(random.begin(), random.end()), Encoding::Latin1, false);
    for (int width : {1, 2, 7, 40, 80, 300}) {
        const std::vector<Row> rows = WrapLines(text.lines, width);
        // Runs through the rows of all the lines without being reset. Its final comparison with
        // rows.size() shows that no surplus rows follow the last line.
        size_t at = 0;
        for (uint32_t l = 0; l < text.lines.size(); ++l) {
            // The offset at which the next row of this line has to begin. The loop tests its
            // condition last because an empty line must still own one row, from 0 to 0.
            uint32_t next = 0;
            do {
                // Also bounds the loop: should a row ever end where it began, next would stand
                // still, but at keeps growing until this check stops the test.
                ASSERT_LT(at, rows.size());
                ASSERT_EQ(rows[at].line, l);
                ASSERT_EQ(rows[at].begin, next);
                std::wstring_view shown =
                    std::wstring_view(text.lines[l]).substr(rows[at].begin, rows[at].end - rows[at].begin);
                // Takes off just one blank, and only when the row is too wide, so a second blank
                // past the edge still fails the check below.
                if (!shown.empty() && shown.back() == L' ' && TextWidth(shown) > width)
                    shown.remove_suffix(1);
                ASSERT_LE(TextWidth(shown), std::max(width, 1)) << "line " << l << " width " << width;
                // RowOf has to be the inverse of the wrapping: given a line and the offset where a
                // row begins, it returns that row's index.
                EXPECT_EQ(RowOf(rows, l, next), at);
                next = rows[at].end;
                ++at;
            } while (next < text.lines[l].size());
        }
        EXPECT_EQ(at, rows.size());
    }
}

// --- references ---------------------------------------------------------------

TEST(ChapterReferencesTest, NamesInTheTextAreFound) {
    ASSERT_TRUE(localeSet);
    const std::vector<std::wstring> names = {L"",   L"Block_size", L"Regular_Expressions",  L"Top",
                                             L"ls", L"42",         L"What_information_is_", L"Top"};
    const ReferenceIndex index(names, 20);
    const struct {
        std::wstring line;
        size_t self;
        std::vector<std::pair<std::wstring, size_t>> found;
    } cases[] = {
        {L"see the chapter Block_size.", 0, {{L"Block_size", 1}}},
        {L"* Regular Expressions::  how", 0, {{L"Regular Expressions", 2}}},
        {L"regular expressions in lower case", 0, {}},
        {L"Topmost and TopTop are no names", 0, {}},
        {L"(Top) is, the second Top is the first", 0, {{L"Top", 3}, {L"Top", 3}}},
        {L"Top of the file", 3, {}},  // the chapter on show does not name itself
        {L"ls and 42 are too short or have no letter", 0, {}},
        {L"What information is listed here", 0, {{L"What information is listed", 6}}},
    };
    for (const auto& c : cases) {
        std::vector<Reference> found;
        index.FindInLine(c.line, 5, c.self, found);
        std::vector<std::pair<std::wstring, size_t>> got;
        for (const Reference& r : found) {
            EXPECT_EQ(r.line, 5u);
            got.push_back({c.line.substr(r.begin, r.end - r.begin), r.chapter});
        }
        EXPECT_EQ(got, c.found) << Utf8FromWide(c.line);
    }
}

// --- search -------------------------------------------------------------------

TEST(TextSearchTest, CaseIsFoldedUnlessThePatternHasACapital) {
    ASSERT_TRUE(localeSet);
    const struct {
        std::wstring pattern, line;
        size_t from, forward;
    } cases[] = {
        {L"needle", L"a Needle, a needle", 0, 2},          {L"Needle", L"a needle, a Needle", 0, 12},
        {L"needle", L"a Needle, a needle", 3, 12},         {L"\xE9t\xE9", L"L'\xC9T\xC9 dernier", 0, 2},
        {L"xyz", L"no match here", 0, std::wstring::npos}, {L"long pattern", L"short", 0, std::wstring::npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindForward(MakePattern(c.pattern), c.line, c.from), c.forward) << Utf8FromWide(c.pattern);
    const SearchPattern pattern = MakePattern(L"ab");
    EXPECT_EQ(FindBackward(pattern, L"ab ab ab", 8), 6u);
    EXPECT_EQ(FindBackward(pattern, L"ab ab ab", 6), 3u);
    EXPECT_EQ(FindBackward(pattern, L"ab ab ab", 0), std::wstring::npos);
}

// Three chapters; chapter 1 cannot be read.
struct SearchFixture {
    std::vector<std::shared_ptr<DisplayText>> texts;
    SearchFixture() {
        for (const char* stored : {"one hit\rnothing\rhit two\r", "", "x\rhit three\r"}) {
            texts.push_back(std::make_shared<DisplayText>(MakeDisplayText(stored, Encoding::Auto, false)));
        }
        texts[1]->error = "Corrupt block 2";
    }
    SearchResult Run(TextPlace from, bool backward) {
        return SearchChapters(MakePattern(L"hit"), texts.size(), from, backward,
                              [&](size_t chapter, uint64_t, bool) { return texts[chapter]; });
    }
};

TEST(TextSearchTest, SearchesOnThroughTheChaptersAndWraps) {
    SearchFixture fixture;
    const struct {
        TextPlace from;
        bool backward;
        bool found;
        TextPlace place;
        bool wrapped;
    } cases[] = {
        // Places as chapter, line, offset and the byte the line starts at.
        {{0, 0, 0, 0}, false, true, {0, 0, 4, 0}, false},  // a match at the start counts forward
        {{0, 0, 5, 0}, false, true, {0, 2, 0, 16}, false},
        {{0, 2, 1, 16}, false, true, {2, 1, 0, 2}, false},  // on past the unreadable chapter
        {{2, 1, 1, 2}, false, true, {0, 0, 4, 0}, true},    // around the end
        {{0, 0, 4, 0}, true, true, {2, 1, 0, 2}, true},     // a match at the start does not count backward
        {{2, 1, 0, 2}, true, true, {0, 2, 0, 16}, false},
        {{0, 2, 0, 16}, true, true, {0, 0, 4, 0}, false},
    };
    for (const auto& c : cases) {
        SearchResult result = fixture.Run(c.from, c.backward);
        ASSERT_EQ(result.found, c.found);
        EXPECT_EQ(result.place.chapter, c.place.chapter);
        EXPECT_EQ(result.place.line, c.place.line);
        EXPECT_EQ(result.place.offset, c.place.offset);
        EXPECT_EQ(result.place.byte, c.place.byte);
        EXPECT_EQ(result.wrapped, c.wrapped);
    }
    EXPECT_EQ(fixture.Run({0, 2, 1, 16}, false).unreadable, 1u);
    // The only match is the one at the start: found again after a full turn,
    // forward (n from the match) and backward (N from it) alike.
    *fixture.texts[0] = MakeDisplayText("a\rsee hit\r", Encoding::Auto, false);
    *fixture.texts[2] = MakeDisplayText("none\r", Encoding::Auto, false);
    for (bool backward : {false, true}) {
        SearchResult alone = fixture.Run({0, 1, backward ? 4u : 5u, 2}, backward);
        ASSERT_TRUE(alone.found) << backward;
        EXPECT_TRUE(alone.wrapped);
        EXPECT_EQ(alone.place.line, 1u);
        EXPECT_EQ(alone.place.offset, 4u);
    }
    *fixture.texts[0] = MakeDisplayText("none", Encoding::Auto, false);
    EXPECT_FALSE(fixture.Run({0, 0, 0, 0}, false).found);
    EXPECT_FALSE(fixture.Run({0, 0, 0, 0}, true).found);
}

// --- history ------------------------------------------------------------------

TEST(PlaceHistoryTest, BackAndForwardLikeABrowser) {
    PlaceHistory history;
    const Place a{1, 0, 0}, b{2, 5, 0}, c{3, 0, 0}, d{4, 0, 0};
    // Back and Forward are given the place being left, because the history must keep it for the
    // opposite direction; they return nothing when there is nowhere to go.
    EXPECT_FALSE(history.Back(a));
    history.Leave(a);  // a -> b
    history.Leave(b);  // b -> c
    EXPECT_EQ(history.Back(c), b);
    EXPECT_EQ(history.Back(b), a);
    // A failed step must record nothing: the Forward that follows still finds b as the nearest
    // place ahead.
    EXPECT_FALSE(history.Back(a));
    EXPECT_EQ(history.Forward(a), b);
    // Leaving by a new way drops the places ahead but keeps those behind, so a is still reached
    // through b at the end.
    history.Leave(b);  // b -> d: the way forward to c is gone
    EXPECT_FALSE(history.Forward(d));
    EXPECT_EQ(history.Back(d), b);
    EXPECT_EQ(history.Back(b), a);
}

// --- the viewer ---------------------------------------------------------------

// A help text of named chapters: chapter k has the given lines; every line
// names the chapter it belongs to.
std::string FixtureText() {
    // The text before the first form feed becomes a chapter of its own with number 0, so the five
    // named chapters make six entries in all.
    std::string text = "Preamble line\r\n";
    const char* names[] = {"Alpha", "Beta", "Gamma_Ray", "Delta", "betamax"};
    const int lines[] = {60, 5, 40, 3, 3};
    for (int k = 0; k < 5; ++k) {
        text += std::string("\f") + names[k] + "  Chapter " + std::to_string(k + 1) + "\r\n";
        // Starts at 1 because the heading is the chapter's first line: Alpha's 60 lines are one
        // heading and 59 body lines, and the line inserted below makes 61.
        for (int l = 1; l < lines[k]; ++l)
            text += std::string(names[k]) + " line " + std::to_string(l) + "\r\n";
    }
    // Text to search and follow.
    const size_t gamma = text.find("Gamma_Ray line 30\r\n");
    text.insert(gamma, "the needle is here, see Delta for more\r\n");
    const size_t alpha = text.find("Alpha line 2\r\n");
    text.insert(alpha, "the Needle in capitals; see Gamma Ray and Beta\r\n");
    return text;
}

test::Bytes Pack(const std::string& text, uint16_t blockSize = 6000) {
    std::vector<uint8_t> packed;
    PackSettings settings;
    settings.blockSize = blockSize;
    // An expectation rather than an assertion, since gtest's fatal assertions cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(PackText(text, packed, settings).Ok());
    return packed;
}

HelpReader OpenPacked(const test::Bytes& packed) {
    HelpReader reader;
    EXPECT_TRUE(reader.OpenBytes(packed, "HELP.HLZ").Ok());
    return reader;
}

// A viewer over a packed text, with its screen.
struct ViewerFixture {
    // The order of these members matters: store is built from packed, and viewer from store. They
    // are destroyed in reverse, so the bytes that a prefetching store reopens outlive it.
    test::Bytes packed;
    ChapterStore store;
    Viewer viewer;
    Screen screen;

    explicit ViewerFixture(test::Bytes bytes, int rows = 24, int cols = 80, bool prefetch = false)
        : packed(std::move(bytes)),
          store(OpenPacked(packed), Encoding::Auto,
                prefetch
                    ? ChapterStore::Opener([this](HelpReader& r) { return r.OpenBytes(packed, "again"); })
                    : ChapterStore::Opener{}),
          viewer(store, L"HELP.HLZ") {
        viewer.Resize(rows, cols);
        Draw();
    }
    void Draw() { viewer.Render(screen); }
    void Keys(std::initializer_list<Key> keys) {
        for (const Key& key : keys)
            viewer.Handle(key);
        Draw();
    }
    void Type(const std::wstring& text) {
        for (wchar_t c : text)
            viewer.Handle(Key::Char(c));
        Draw();
    }
    std::string Row(int r) const { return Utf8FromWide(screen.RowText(r)); }
    std::string Status() const { return Row(screen.rows - 1); }
    std::string All() const {
        std::string all;
        for (int r = 0; r < screen.rows; ++r)
            all += Row(r) + "\n";
        return all;
    }
    // The first row that holds text, or -1.
    int RowWith(const std::string& text) const {
        for (int r = 0; r < screen.rows; ++r)
            if (Row(r).find(text) != std::string::npos) return r;
        return -1;
    }
    // The attributes of the cells that show text on row r.
    Attrs AttrsOf(int r, const std::string& text) const {
        const size_t at = Row(r).find(text);
        EXPECT_NE(at, std::string::npos) << text;
        Attrs all = 0xFF;
        for (size_t c = at; c < at + text.size(); ++c)
            all &= screen.At(r, static_cast<int>(c)).attrs;
        return all;
    }
};

const Key Enter = Key::Of(KeyCode::Enter);
const Key Down = Key::Of(KeyCode::Down);
const Key Escape = Key::Of(KeyCode::Escape);
const Key Backspace = Key::Of(KeyCode::Backspace);
const Key Tab = Key::Of(KeyCode::Tab);

TEST(ViewerTest, ContentsThenAChapterThenTheNext) {
    ViewerFixture f(Pack(FixtureText()));
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
    // Searching backwards from position 0 can match only at the start, so this checks how the row
    // begins. Row 0 is the title and the preamble is on row 1, which puts chapter k on row k + 1.
    EXPECT_EQ(f.Row(0).rfind(" Contents  (1/6)", 0), 0u) << f.All();
    EXPECT_NE(f.Row(2).find("1  Alpha"), std::string::npos) << f.All();
    EXPECT_NE(f.Row(2).find(" 61"), std::string::npos) << "line count: " << f.Row(2);
    EXPECT_NE(f.Row(6).find("betamax"), std::string::npos);
    EXPECT_NE(f.Status().find("HELP.HLZ"), std::string::npos);
    EXPECT_EQ(f.AttrsOf(1, "(preamble)") & AttrReverse, AttrReverse);  // the chosen entry

    f.Keys({Down, Enter});
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Text);
    // The heading has 16 characters and the padding 64, so it fills all 80 columns: at this width
    // the text has the screen to itself, with no contents beside it.
    EXPECT_EQ(f.Row(0), "Alpha  Chapter 1" + std::string(64, ' '));
    EXPECT_EQ(f.AttrsOf(0, "Alpha  Chapter 1"), AttrBold);  // the heading
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos) << f.Status();
    // The last of the 24 rows is the status line, which leaves 23 for text. Space moves on by a
    // full 23, and the last screen starts at 61 - 23 + 1 = 39.
    EXPECT_NE(f.Status().find("lines 1-23/61"), std::string::npos) << f.Status();

    f.Keys({Key::Char(L' ')});
    EXPECT_NE(f.Status().find("lines 24-46/61"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L'G')});
    EXPECT_NE(f.Status().find("lines 39-61/61  (end)"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L' ')});  // Space at the end: the next chapter
    EXPECT_NE(f.Status().find("#2 Beta"), std::string::npos) << f.Status();
    // With no search active, n means the next chapter; the search test covers its other meaning.
    f.Keys({Key::Char(L'n')});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L'p'), Key::Char(L'p'), Key::Char(L'[')});
    EXPECT_NE(f.Status().find("#0"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L'[')});
    EXPECT_EQ(f.viewer.Message(), L"This is the first chapter");
    f.Keys({Key::Char(L't')});
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
    // False from Handle is the signal to end the viewer. It answers q this way because the filter
    // is empty; once a filter is typed, q is taken as a letter.
    EXPECT_FALSE(f.viewer.Handle(Key::Char(L'q')));
}

TEST(ViewerTest, TheContentsFilterByNameOrNumber) {
    ViewerFixture f(Pack(FixtureText()));
    f.Type(L"&bEt");
    EXPECT_EQ(f.Row(0).rfind(" Filter: bEt  (1/2 of 6)", 0), 0u) << f.All();
    EXPECT_NE(f.Row(1).find("Beta"), std::string::npos);
    EXPECT_NE(f.Row(2).find("betamax"), std::string::npos);
    EXPECT_EQ(f.RowWith("Alpha"), -1);
    f.Keys({Down, Enter});
    EXPECT_NE(f.Status().find("#5 betamax"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L't'), Escape});  // the filter is cleared
    EXPECT_EQ(f.Row(0).rfind(" Contents  (6/6)", 0), 0u) << f.All();
    f.Type(L"&ray");
    EXPECT_NE(f.Row(1).find("Gamma_Ray"), std::string::npos) << "blank and '_' alike: " << f.All();
    f.Keys({Backspace, Backspace, Backspace});
    f.Type(L"4");
    EXPECT_NE(f.Row(1).find("Delta"), std::string::npos) << f.All();
    f.Type(L"q");  // in a filter, q is a letter
    EXPECT_NE(f.Row(2).find("No chapter matches"), std::string::npos) << f.All();
    f.Keys({Enter});
    EXPECT_EQ(f.viewer.Message(), L"No chapter matches the filter");
}

TEST(ViewerTest, SearchHighlightsAMatchInALaterChapterAndWraps) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Down, Enter, Key::Char(L'/')});
    f.Type(L"needle");
    EXPECT_EQ(f.Status().rfind("/needle", 0), 0u);
    // The cursor sits on the prompt in the status line, which is row 23 when 24 rows are counted
    // from 0.
    EXPECT_EQ(f.screen.cursorRow, 23);
    // From the top of the screen: the first match is on it, in capitals.
    f.Keys({Enter});
    int r = f.RowWith("the Needle in capitals");
    ASSERT_GE(r, 0) << f.All();
    EXPECT_EQ(f.AttrsOf(r, "Needle"), AttrReverse | AttrBold);
    f.Keys({Key::Char(L'n')});  // n repeats the search while one is active
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos) << f.Status();
    // The line stands 31st in its chapter, beyond the first screen of 23, so it is found here only
    // if the viewer scrolled to it.
    r = f.RowWith("the needle is here");
    ASSERT_GE(r, 0) << "the match is scrolled into view: " << f.All();
    EXPECT_EQ(f.AttrsOf(r, "needle"), AttrReverse | AttrBold);
    f.Keys({Key::Char(L'n')});
    EXPECT_EQ(f.viewer.Message(), L"Search wrapped around the end");
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos);
    f.Keys({Key::Char(L'N')});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos);
    EXPECT_EQ(f.viewer.Message(), L"Search wrapped around the start");

    // Replaces the pattern while standing on the lower-case hit in Gamma_Ray. The capital now
    // rules that one out and leaves a single match, in Alpha.
    f.Keys({Key::Char(L'/')});
    f.Type(L"Needle");  // a capital: case matters
    f.Keys({Enter});
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos);
    f.Keys({Key::Char(L'n')});
    EXPECT_EQ(f.viewer.Message(), L"Search wrapped around the end");
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos) << "the only match: " << f.Status();

    f.Keys({Key::Char(L'/')});
    f.Type(L"no such text");
    f.Keys({Enter});
    EXPECT_EQ(f.viewer.Message(), L"Pattern not found: no such text");
    // A pattern that was not found still counts as an active search, so Escape must end it before
    // n means the next chapter. Arriving at Beta also shows that the failed search had not left
    // Alpha.
    f.Keys({Escape, Key::Char(L'n')});  // the search is over: n is the next chapter
    EXPECT_NE(f.Status().find("#2 Beta"), std::string::npos) << f.Status();
}

TEST(ViewerTest, AReferenceIsFollowedAndTheWayBackLeadsToTheSamePlace) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Down, Enter, Down});  // Alpha, scrolled by one line
    // Taken after scrolling by one line, so the later comparison covers the scroll position and
    // the status line as well as the chapter.
    const std::string before = f.All();
    int r = f.RowWith("see Gamma Ray and Beta");
    ASSERT_GE(r, 0);
    EXPECT_EQ(f.AttrsOf(r, "Gamma Ray"), AttrUnderline);
    f.Keys({Tab});
    EXPECT_EQ(f.AttrsOf(r, "Gamma Ray"), AttrReverse);
    EXPECT_EQ(f.viewer.Message(), L"Enter: go to Gamma_Ray");
    f.Keys({Tab});
    EXPECT_EQ(f.AttrsOf(r, "Beta"), AttrReverse);
    // BackTab moves the choice from Beta back to Gamma Ray, so Enter has to follow the first
    // reference and not the last one chosen with Tab.
    f.Keys({Key::Of(KeyCode::BackTab), Enter});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos) << f.Status();
    f.Keys({Backspace});
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos);
    f.Keys({Escape});  // the chosen reference is shown no longer
    EXPECT_EQ(f.All(), before);
    // A chosen reference scrolled off the screen is not followed: Enter scrolls.
    f.Keys({Key::Char(L'g'), Tab, Key::Of(KeyCode::PageDown), Enter});
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos) << f.Status();
    EXPECT_NE(f.Status().find("lines 25-47/61"), std::string::npos) << f.Status();
    // Scrolling and choosing a reference are no jumps, so they leave the way forward to Gamma_Ray
    // intact.
    f.Keys({Key::Char(L'L')});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos);
    f.Keys({Key::Char(L'l'), Key::Char(L'l')});  // back to the contents, where it began
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
    f.Keys({Key::Of(KeyCode::Left)});
    EXPECT_EQ(f.viewer.Message(), L"Nothing to go back to");
}

TEST(ViewerTest, ChaptersByNameWithCompletion) {
    ViewerFixture g(Pack(FixtureText()));
    g.Keys({Down, Enter, Key::Char(L'c')});
    g.Type(L"b");
    g.Keys({Tab});
    EXPECT_NE(g.Status().find("Beta"), std::string::npos) << g.Status();
    EXPECT_NE(g.Status().find("[2: Beta betamax]"), std::string::npos) << g.Status();
    g.Type(L"m");
    g.Keys({Tab});
    EXPECT_NE(g.Status().find(": betamax"), std::string::npos) << "completed: " << g.Status();
    g.Keys({Enter});
    EXPECT_NE(g.Status().find("#5 betamax"), std::string::npos) << g.Status();
    const struct {
        std::wstring query;
        const char* chapter;
        std::wstring message;
    } cases[] = {
        {L"#3", "#3 Gamma_Ray", L""},
        {L"4", "#4 Delta", L""},
        {L"beta", "#2 Beta", L""},  // the whole name in any case before a prefix
        {L"BET", "#2 Beta", L"'BET' matches 2 chapters: #2 #5"},
        {L"gam", "#3 Gamma_Ray", L""},
        {L"#9", "#3 Gamma_Ray", L"No chapter #9"},
        {L"zeta", "#3 Gamma_Ray", L"No chapter named zeta"},
    };
    for (const auto& c : cases) {
        g.Keys({Key::Char(L'c')});
        g.Type(c.query);
        g.Keys({Enter});
        EXPECT_EQ(g.viewer.Message(), c.message) << Utf8FromWide(c.query);
        EXPECT_NE(g.Status().find(c.chapter), std::string::npos)
            << Utf8FromWide(c.query) << ": " << g.Status();
    }
}

// Chapters of one name (two texts joined): the numbers tell them apart.
TEST(ViewerTest, ChaptersOfTheSameName) {
    // The second copy's preamble has no form feed before it, so it joins the chapter before it and
    // gets no entry. The numbering runs on, which makes the second Gamma_Ray 5 + 3 = 8.
    ViewerFixture f(Pack(FixtureText() + FixtureText()));
    f.Keys({Down, Enter, Key::Char(L'c')});
    f.Type(L"Gam");
    f.Keys({Tab});
    // The list gives the shared name once but counts both chapters, so completion alone cannot
    // choose between them.
    EXPECT_NE(f.Status().find(": Gamma_Ray  [2: Gamma_Ray]"), std::string::npos) << f.Status();
    f.Keys({Enter});
    EXPECT_EQ(f.viewer.Message(), L"'Gamma_Ray' matches 2 chapters: #3 #8");
    f.Keys({Key::Char(L'c')});
    f.Type(L"#8");
    f.Keys({Enter});
    EXPECT_NE(f.Status().find("#8 Gamma_Ray"), std::string::npos) << f.Status();
}

TEST(ViewerTest, HelpScreenListsTheKeysAndAnyKeyLeavesIt) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Key::Of(KeyCode::F1)});
    EXPECT_TRUE(f.viewer.ShowingHelp());
    EXPECT_NE(f.RowWith("Keys of tome view"), -1) << f.All();
    EXPECT_NE(f.RowWith("N lines down"), -1) << f.All();
    EXPECT_NE(f.RowWith("Ctrl-C"), -1) << "quitting comes first: " << f.All();
    f.Keys({Key::Of(KeyCode::PageDown)});
    EXPECT_NE(f.RowWith("Backspace  l  Left"), -1) << f.All();
    f.Keys({Key::Char(L'x')});
    EXPECT_FALSE(f.viewer.ShowingHelp());
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
}

TEST(ViewerTest, ResizeKeepsTheTopLineAndWideScreensSplit) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Down, Enter, Key::Char(L'G')});
    const int topLine = 61 - 23 + 1;
    EXPECT_NE(f.Status().find("lines " + std::to_string(topLine) + "-61/61"), std::string::npos);
    // Taller at the same width: the end of the chapter is seen from higher up.
    f.viewer.Resize(40, 80);
    f.Draw();
    EXPECT_NE(f.Status().find("lines 23-61/61"), std::string::npos) << f.Status();
    f.viewer.Resize(50, 200);
    f.Draw();
    EXPECT_TRUE(f.viewer.Split());
    // The contents take columns 0 to ContentsWidth - 1, which makes this the column of the
    // dividing rule.
    EXPECT_EQ(f.screen.At(0, ContentsWidth).attrs, AttrRule);
    EXPECT_NE(f.Row(2).find("Alpha"), std::string::npos) << "the contents beside: " << f.Row(2);
    // The same top line; the end of the chapter now fits from there on.
    EXPECT_NE(f.Status().find("lines 13-61/61"), std::string::npos)
        << "clamped to the last screen: " << f.Status();
    f.viewer.Resize(24, 80);
    f.Keys({Key::Char(L'g'), Down, Down});
    f.viewer.Resize(50, 200);
    f.Draw();
    EXPECT_NE(f.Status().find("lines 3-51/61"), std::string::npos) << f.Status();
    // In the split screen the contents keep their place when the text has the focus.
    f.Keys({Key::Char(L't')});
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
    EXPECT_NE(f.Row(2).find("Alpha"), std::string::npos);
    f.Keys({Down, Enter});
    EXPECT_NE(f.Status().find("#2 Beta"), std::string::npos) << f.Status();
    EXPECT_NE(f.Row(0).find("Beta  Chapter 2"), std::string::npos);
    f.viewer.Resize(5, 30);  // very small still works
    f.Draw();
    EXPECT_NE(f.Row(0).find("Beta  Chapter 2"), std::string::npos);
}

// A code page 437 box comes out as box-drawing characters; the same bytes
// read as Latin-1 when asked.
TEST(ViewerTest, TextInEveryEncodingShowsItsCharacters) {
    const std::string cp437 = "\fBox  A box\r\n\xC9\xCD\xCD\xBB\r\n\xBA\x82\x82\xBA\r\n\xC8\xCD\xCD\xBC\r\n";
    ViewerFixture f(Pack(cp437));
    // The text opens with a form feed, so there is no preamble entry and Enter opens the Box
    // chapter straight away.
    f.Keys({Enter});
    // Counts bytes, not columns: four box characters of three bytes each make 12. The next row has
    // two of these and two accented letters of two bytes, which make 10.
    EXPECT_EQ(f.Row(1).substr(0, 12), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97") << f.All();
    EXPECT_EQ(f.Row(2).substr(0, 10), "\xE2\x95\x91\xC3\xA9\xC3\xA9\xE2\x95\x91") << f.All();
    ChapterStore latin(OpenPacked(Pack(cp437)), Encoding::Latin1);
    EXPECT_EQ(latin.Text(0)->lines[1], L"\xC9\xCD\xCD\xBB");
    EXPECT_EQ(latin.Text(0)->encoding, Encoding::Latin1);
}

TEST(ViewerTest, ADamagedBlockShowsItsMessageAndTheRestStillWorks) {
    // Blocks of 1024 bytes; every chapter big enough for blocks of its own.
    std::string text;
    for (int k = 1; k <= 6; ++k) {
        text += "\fPart" + std::to_string(k) + "  Part " + std::to_string(k) + "\r\n";
        for (int l = 0; l < 80; ++l)
            text += "Part" + std::to_string(k) + " filler " + std::to_string(l * 7919 % 1000) + "\r\n";
    }
    test::Bytes packed = Pack(text, 1024);
    HelpReader probe = OpenPacked(packed);
    const Chapter& damagedChapter = probe.Chapters()[3];
    ASSERT_GT(damagedChapter.firstBlock, probe.Info().indexLastBlock);
    // Invert the compressed bytes of the chapter's first block.
    const size_t magic = 10, header = 6;
    size_t at = magic + header + 4 * probe.Info().blockCount;
    for (uint32_t b = 0;; ++b) {
        const size_t length = packed[at] | packed[at + 1] << 8;
        if (b == damagedChapter.firstBlock) {
            for (size_t i = at + 2; i < at + 2 + length; ++i)
                packed[i] ^= 0xFF;
            break;
        }
        at += 2 + length;
    }
    ViewerFixture f(packed);
    f.Keys({Key::Char(L'&'), Key::Char(L'4'), Enter});
    EXPECT_NE(f.Status().find("Corrupt block " + std::to_string(damagedChapter.firstBlock)),
              std::string::npos)
        << f.All();
    EXPECT_NE(f.RowWith("This chapter cannot be shown"), -1) << f.All();
    f.Keys({Down});  // the message stays while the chapter is on show
    EXPECT_NE(f.Status().find("Corrupt block"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L']')});
    EXPECT_NE(f.Status().find("#5 Part5"), std::string::npos) << f.Status();
    EXPECT_NE(f.RowWith("Part5 filler"), -1);
    f.Keys({Key::Char(L'/')});
    f.Type(L"Part4 filler");
    f.Keys({Enter});
    EXPECT_NE(f.viewer.Message().find(L"could not be read"), std::wstring::npos);
}

// An empty text and a text without headings: every key still does
// something sensible.
TEST(ViewerTest, EmptyAndHeadinglessFiles) {
    for (const std::string& text : {std::string(), std::string("no heading\r\njust lines\r\n")}) {
        for (int cols : {80, 200}) {
            ViewerFixture f(Pack(text), 24, cols);
            // Each key is sent by itself and so drawn by itself, which makes the viewer render
            // every state on the way, at the narrow and the wide layout.
            for (const Key& key : {Enter, Key::Char(L'n'), Key::Char(L'G'), Key::Char(L' '), Tab, Enter,
                                   Key::Char(L'/'), Key::Char(L'x'), Enter, Key::Char(L'p'), Backspace,
                                   Key::Char(L't'), Key::Char(L'c'), Key::Char(L'1'), Enter, Escape}) {
                f.Keys({key});
            }
            if (text.empty()) {
                ASSERT_EQ(f.store.Count(), 0u);
                EXPECT_NE(f.RowWith("This file has no chapters"), -1) << f.All();
            } else {
                ASSERT_EQ(f.store.Count(), 1u);
                // The keys above may have ended anywhere, so the chapter is opened by index before
                // its screen is checked.
                f.viewer.Open(0);
                f.Draw();
                EXPECT_NE(f.RowWith("no heading"), -1) << f.All();
                EXPECT_NE(f.Status().find("lines 1-2/2"), std::string::npos) << f.Status();
            }
        }
    }
}

// Opening reads the index only; a chapter expands its own blocks; the
// neighbours come from the background thread's reader.
TEST(ViewerTest, OnlyTheIndexAndTheChaptersShownAreExpanded) {
    const std::string corpus = test::CorpusDir() + "/sed.txt";
    // Without the corpus, the bundled manual three times over: enough blocks
    // at 1024 bytes for the chapters to lie apart from the index.
    const std::string manual = test::ReadFileText(test::SourceDir() + "/sample/MANUAL.TXT");
    const std::string text = test::FileExists(corpus) ? test::ReadFileText(corpus) : manual + manual + manual;
    const test::Bytes packed = Pack(text, 1024);
    HelpReader probe = OpenPacked(packed);
    // Blocks are counted from 0, so the last index block's number plus one is how many blocks hold
    // the index.
    const uint32_t indexBlocks = probe.Info().indexLastBlock + 1;
    ASSERT_GT(probe.Info().blockCount, indexBlocks + 10);
    const size_t middle = probe.Chapters().size() / 2;
    // The middle chapter has neighbours on both sides, which the prefetch checks below need.
    const Chapter chapter = probe.Chapters()[middle];

    ViewerFixture f(packed, 24, 80, true);
    EXPECT_EQ(f.store.BlocksExpanded(), indexBlocks);
    // Nothing is fetched ahead until a chapter has been shown.
    EXPECT_EQ(f.store.PrefetchBlocksExpanded(), 0u);
    f.viewer.Open(middle);
    f.Draw();
    // Blocks shared with the index are expanded already and must not count again. With an index
    // ending at block 5 and a chapter in blocks 5 to 8, the chapter has 4 blocks and adds 3.
    uint32_t chapterBlocks = chapter.lastBlock - chapter.firstBlock + 1;
    if (chapter.firstBlock <= probe.Info().indexLastBlock)
        chapterBlocks -= probe.Info().indexLastBlock - chapter.firstBlock + 1;
    EXPECT_EQ(f.store.BlocksExpanded(), indexBlocks + chapterBlocks);
    // The neighbours arrive from another thread, so looking for them in the cache without waiting
    // would make the result a matter of timing.
    f.store.WaitForPrefetch();
    EXPECT_NE(f.store.Cached(middle + 1), nullptr);
    EXPECT_NE(f.store.Cached(middle - 1), nullptr);
    EXPECT_NE(f.store.Cached(middle + 2), nullptr);
    EXPECT_GT(f.store.PrefetchBlocksExpanded(), 0u);
    const uint32_t before = f.store.BlocksExpanded();
    f.Keys({Key::Char(L'n')});  // ready: the screen's reader expands nothing
    EXPECT_EQ(f.store.BlocksExpanded(), before);
    // The number comes from the chapter itself, since it equals the position in the list only when
    // the file has a preamble.
    EXPECT_NE(f.Status().find("#" + std::to_string(probe.Chapters()[middle + 1].number)), std::string::npos);
}

// Code page 437's pictures below 32 (and DEL) show as their glyphs; the
// bytes a text uses as controls keep caret notation, and so does every
// control byte in another encoding.
TEST(DisplayTextTest, CodePage437GlyphsBelow32) {
    ASSERT_TRUE(localeSet);
    const std::string stored = std::string("\x10 \x11 \x04 \x07 \x18\x19 \x01", 12) + " \x1b \x0c \x7f " +
                               std::string(1, '\0') + "|\xC9";
    const DisplayText dos = MakeDisplayText(stored, Encoding::Cp437, false);
    ASSERT_EQ(dos.lines.size(), 1u);
    EXPECT_EQ(Utf8FromWide(dos.lines[0]),
              "\xE2\x96\xBA \xE2\x97\x84 \xE2\x99\xA6 \xE2\x80\xA2 \xE2\x86\x91\xE2\x86\x93 "
              "\xE2\x98\xBA ^[ ^L \xE2\x8C\x82 ^@|\xE2\x95\x94");
    EXPECT_EQ(MakeDisplayText(stored, Encoding::Auto, false).lines[0], dos.lines[0]) << "auto chooses cp437";
    const DisplayText latin = MakeDisplayText(stored, Encoding::Latin1, false);
    EXPECT_EQ(Utf8FromWide(latin.lines[0]).substr(0, 12), "^P ^Q ^D ^G ");
}

// A chapter larger than the store keeps whole: only a window around the
// screen is held, line numbers and the position stay right wherever it is
// moved, the search finds what lies in it, and the neighbours' prefetch
// never expands it.
std::string LargeChapterText(int lines) {
    std::string text =
        "\fSmall  Two lines\r\nthe first line\r\nthe second line\r\n\fHuge  A large chapter\r\n";
    for (int l = 2; l <= lines - 1; ++l)
        text += "Huge line " + std::to_string(l) + " of the large chapter, with some words\r\n";
    text += "the last line holds a zebraword\r\n\fAfter  The next one\r\nafter line\r\n";
    return text;
}

TEST(ViewerTest, ALargeChapterIsHeldAsAWindowAroundTheScreen) {
    constexpr int Lines = 60000;
    const std::string text = LargeChapterText(Lines);
    ViewerFixture f(Pack(text, 15 * 1024), 24, 80, true);
    ASSERT_TRUE(ChapterStore::Large(f.store.Chapters()[1]));
    f.viewer.Open(0);
    f.Draw();
    f.store.WaitForPrefetch();
    EXPECT_EQ(f.store.Cached(1), nullptr) << "the large neighbour is not expanded ahead";
    EXPECT_NE(f.store.Cached(2), nullptr);

    f.viewer.Open(1);
    f.Draw();
    const auto bounded = [&] {
        const DisplayText* shown = f.viewer.Shown();
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(shown->Whole());
        // Four bytes a character, and the lines' own records.
        EXPECT_LT(shown->Bytes(), 12 * (ChapterStore::WindowBytes + ChapterStore::LineLimit));
    };
    bounded();
    const std::string total = "/" + std::to_string(Lines);
    EXPECT_NE(f.Status().find("lines 1-23" + total), std::string::npos) << f.Status();
    const struct {
        std::wstring keys;
        std::string status;  // what the status line then holds
        std::string row;     // and a row of the screen
    } steps[] = {
        {L"G", "lines 59978-60000" + total + "  (end)", "zebraword"},
        {L"b", "lines 59955-59977" + total, "Huge line 59955 "},
        {L"2000b", "lines 13955-13977" + total, "Huge line 13955 "},
        {L"5j", "lines 13960-13982" + total, "Huge line 13960 "},
        {L"g", "lines 1-23" + total, "Huge  A large chapter"},
        {L"40000G", "lines 40000-40022" + total, "Huge line 40000 "},
        {L"50%", total, "Huge line"},
    };
    for (const auto& step : steps) {
        f.Type(step.keys);
        EXPECT_NE(f.Status().find(step.status), std::string::npos) << step.status << ": " << f.Status();
        EXPECT_NE(f.RowWith(step.row), -1) << step.row << ":\n" << f.All();
        bounded();
    }
    // The search: from the top to the last line, and a word that is not there.
    f.Type(L"g/zebraword");
    f.Keys({Enter});
    f.viewer.WaitForSearch();
    f.Draw();
    const int r = f.RowWith("zebraword");
    ASSERT_NE(r, -1) << f.All();
    EXPECT_EQ(f.AttrsOf(r, "zebraword"), AttrReverse | AttrBold);
    EXPECT_NE(f.Status().find("(end)"), std::string::npos) << f.Status();
    f.Type(L"/quagga");
    f.Keys({Enter});
    f.viewer.WaitForSearch();
    f.Draw();
    EXPECT_EQ(f.viewer.Message(), L"Pattern not found: quagga");
    // Backward from the end to a line near the start.
    f.Type(L"G?line 7 of");
    f.Keys({Enter});
    f.viewer.WaitForSearch();
    f.Draw();
    EXPECT_NE(f.RowWith("Huge line 7 of"), -1) << f.All();
    EXPECT_NE(f.Status().find("lines 7-29" + total), std::string::npos) << f.Status();
}

// A chapter of more lines than the index can store: its lines are counted
// in the background, and the line numbers come once the count is done,
// wherever the screen is.
TEST(ViewerTest, TheLinesOfAChapterTooLongForItsStoredCountAreCounted) {
    constexpr int Lines = 70000;
    ViewerFixture f(Pack(LargeChapterText(Lines), 15 * 1024), 24, 80, true);
    f.viewer.Open(1);
    f.Type(L"G");
    f.store.WaitForLineCount();
    f.viewer.Poll();
    f.Draw();
    const std::string total = "/" + std::to_string(Lines);
    EXPECT_NE(f.Status().find("lines 69978-70000" + total + "  (end)"), std::string::npos) << f.Status();
    f.Type(L"50%");
    f.Draw();
    EXPECT_EQ(f.Status().find("?"), std::string::npos) << f.Status();
    EXPECT_NE(f.Status().find(total), std::string::npos) << f.Status();
    f.Type(L"1000b");
    f.Draw();
    const size_t at = f.Status().find("lines ");
    ASSERT_NE(at, std::string::npos) << f.Status();
    const int top = std::stoi(f.Status().substr(at + 6));
    EXPECT_NE(f.RowWith("Huge line " + std::to_string(top) + " of"), -1) << f.Status() << "\n" << f.All();
}

// The search through the scan units (SearchTask) finds what the search
// through the display windows finds, from the start of a chapter.
void ExpectScanFindsWhatThePlainSearchFinds(ChapterStore& store, HelpReader& own, const wchar_t* pattern,
                                            bool backward, size_t chapter) {
    const TextPlace from{chapter, 0, 0, 0};
    const SearchPattern wanted = MakePattern(pattern);
    const SearchResult plain =
        SearchChapters(wanted, store.Count(), from, backward, [&](size_t c, uint64_t byte, bool back) {
            return store.Window(c, byte, back ? Anchor::Until : Anchor::From);
        });
    const SearchResult scanned = SearchTask::Run(store, own, wanted, from, backward, {}, nullptr);
    const std::string where =
        Utf8FromWide(pattern) + (backward ? " backward" : " forward") + " from " + std::to_string(chapter);
    ASSERT_EQ(scanned.found, plain.found) << where;
    EXPECT_EQ(scanned.place.chapter, plain.place.chapter) << where;
    EXPECT_EQ(scanned.place.byte, plain.place.byte) << where;
    EXPECT_EQ(scanned.place.offset, plain.place.offset) << where;
}

// The first look at the stored bytes must never pass over a match that the
// display form holds: control bytes in caret notation, overstruck text,
// tabs, and characters beyond ASCII. Each search runs with the scan and is
// compared with the plain search over the display text.
TEST(TextSearchTest, TheScanOfTheStoredBytesMissesNoMatch) {
    ASSERT_TRUE(localeSet);
    const std::string nul(1, '\0');
    const std::string text = "\fOne  first\r\nplain text\r\n" + nul + "\b[index" + nul + "\b]\r\n" +
                             "\fTwo  second\r\n\x08"
                             "ello there\r\ntab\there\r\nK\xE2\x84\xAA"
                             "elvin\r\n" +
                             "\fThree  third\r\nA\x01"
                             "B and ^Q and Index\r\nlast words\r\n";
    const test::Bytes packed = Pack(text, 1024);
    ChapterStore store(OpenPacked(packed), Encoding::Auto,
                       [&](HelpReader& r) { return r.OpenBytes(packed, "again"); });
    HelpReader own = OpenPacked(packed);
    for (const wchar_t* pattern : {L"hello", L"index", L"Index", L"ab", L"kelvin", L"HEL", L"words", L"ello",
                                   L"qu", L"^Q", L"tab   ", L"[index"}) {
        for (bool backward : {false, true}) {
            for (size_t chapter = 0; chapter < store.Count(); ++chapter) {
                ASSERT_NO_FATAL_FAILURE(
                    ExpectScanFindsWhatThePlainSearchFinds(store, own, pattern, backward, chapter));
            }
        }
    }
}

// The same over a text of several scan units, where worker threads pass
// over the units without a possible match: matches in a middle unit, across
// a unit's end, and after control bytes are all found, both ways.
TEST(TextSearchTest, TheParallelScanMissesNoMatch) {
    ASSERT_TRUE(localeSet);
    std::string text = "\fFiller  Before\r\n";
    for (int l = 0; text.size() < 3 * (1u << 20) + 300000; ++l)
        text += "filler line " + std::to_string(l) + " with nothing to find\r\n";
    // Around the end of the second unit of the text.
    const size_t unitEnd = 2 * (1u << 20);
    text.insert(text.find("\r\n", unitEnd - 12) + 2,
                "a zebra over the edge\r\n\x08"
                "ello\r\n");
    text += "\fMiddle  Mid\r\nthe Index is here\r\n\fEnd  Last\r\nlast zebra\r\n";
    const test::Bytes packed = Pack(text, 15 * 1024);
    ChapterStore store(OpenPacked(packed), Encoding::Auto,
                       [&](HelpReader& r) { return r.OpenBytes(packed, "again"); });
    HelpReader own = OpenPacked(packed);
    for (const wchar_t* pattern : {L"zebra", L"hello", L"index", L"nowhere"}) {
        for (bool backward : {false, true}) {
            for (size_t chapter : {size_t{0}, size_t{2}}) {
                ASSERT_NO_FATAL_FAILURE(
                    ExpectScanFindsWhatThePlainSearchFinds(store, own, pattern, backward, chapter));
            }
        }
    }
}

// The table of contents: its letters are commands, as the status line says;
// filtering starts with & and takes every key until Enter or Esc.
TEST(ViewerTest, TheContentsKeepTheirCommands) {
    ViewerFixture f(Pack(FixtureText()));
    EXPECT_NE(f.Status().find("&: filter"), std::string::npos) << f.Status();
    EXPECT_NE(f.Status().find("h: help"), std::string::npos) << f.Status();
    f.Type(L"c#3");
    f.Keys({Enter});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos) << f.Status();
    f.Type(L"th");
    EXPECT_TRUE(f.viewer.ShowingHelp());
    f.Type(L"q");
    EXPECT_FALSE(f.viewer.ShowingHelp());
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Contents);
    f.Type(L":delta");
    f.Keys({Enter});
    EXPECT_NE(f.Status().find("#4 Delta"), std::string::npos) << f.Status();
    f.Type(L"t&");
    EXPECT_NE(f.Status().find("Enter: open"), std::string::npos) << "the status says what the keys do";
    f.Type(L"h/c:q");  // all of them go into the filter now
    EXPECT_EQ(f.Row(0).rfind(" Filter: h/c:q", 0), 0u) << f.All();
    f.Keys({Escape});
    EXPECT_EQ(f.Row(0).rfind(" Contents", 0), 0u) << f.All();
    f.Type(L"/needle");
    f.Keys({Enter});
    EXPECT_EQ(f.viewer.CurrentFocus(), Focus::Text);
    EXPECT_NE(f.RowWith("the Needle in capitals"), -1) << f.All();
    f.Type(L"tx");
    EXPECT_NE(f.viewer.Message().find(L"&: filter"), std::wstring::npos) << "a letter of no command says how";
    EXPECT_FALSE(f.viewer.Handle(Key::Char(L'q')));
}

// Counts, marks, the position, line numbers and the prompt's history.
TEST(ViewerTest, TheKeysOfLessReaders) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Down, Enter});  // Alpha, 61 lines
    const struct {
        std::wstring keys;
        std::string status;
    } cases[] = {
        {L"10j", "lines 11-33/61"}, {L"3k", "lines 8-30/61"},   {L"2 ", "lines 39-61/61"},  // clamped
        {L"g", "lines 1-23/61"},    {L"20G", "lines 20-42/61"}, {L"1g", "lines 1-23/61"},
        {L"50%", "lines 31-53/61"}, {L"5d", "lines 36-58/61"},
    };
    for (const auto& c : cases) {
        f.Type(c.keys);
        EXPECT_NE(f.Status().find(c.status), std::string::npos) << Utf8FromWide(c.keys) << ": " << f.Status();
    }
    // A mark, then elsewhere, then back to it.
    f.Type(L"ma");
    EXPECT_EQ(f.viewer.Message(), L"Mark a set");
    f.Type(L"gn'a");
    EXPECT_NE(f.Status().find("#1 Alpha "), std::string::npos) << f.Status();
    EXPECT_NE(f.Status().find("lines 36-58/61"), std::string::npos) << f.Status();
    f.Type(L"'z");
    EXPECT_EQ(f.viewer.Message(), L"No mark z");
    f.Type(L"=");
    EXPECT_EQ(f.viewer.Message().rfind(L"HELP.HLZ  #1 Alpha  lines 36-58/61  bytes ", 0), 0u)
        << Utf8FromWide(f.viewer.Message());
    // Line numbers in a column of their own.
    f.Type(L"g#");
    EXPECT_EQ(f.Row(0).rfind("      1 Alpha  Chapter 1", 0), 0u) << f.All();
    f.Type(L"#");
    EXPECT_EQ(f.Row(0).rfind("Alpha  Chapter 1", 0), 0u) << f.All();
    // The search prompt remembers what was searched.
    f.Type(L"/line 5");
    f.Keys({Enter});
    f.Type(L"/");
    f.Keys({Key::Of(KeyCode::Up)});
    EXPECT_EQ(f.Status().rfind("/line 5", 0), 0u) << f.Status();
    f.Keys({Key::Of(KeyCode::Down)});
    EXPECT_EQ(f.Status().rfind("/ ", 0), 0u) << f.Status();
    // Ctrl-R: a regular expression, as tome search -E takes it.
    f.Keys({Key::Ctrl(L'R')});
    f.Type(L"ne+dl[aeiou] is");
    EXPECT_EQ(f.Status().rfind("regex/ne+dl[aeiou] is", 0), 0u) << f.Status();
    f.Keys({Enter});
    EXPECT_NE(f.Status().find("#3 Gamma_Ray"), std::string::npos) << f.Status();
    const int r = f.RowWith("the needle is here");
    ASSERT_NE(r, -1) << f.All();
    EXPECT_EQ(f.AttrsOf(r, "needle is"), AttrReverse | AttrBold) << "the whole match is shown";
    f.Type(L"/a(b");
    f.Keys({Enter});
    EXPECT_EQ(f.viewer.Message().rfind(L"Bad regular expression: ", 0), 0u)
        << Utf8FromWide(f.viewer.Message());
}

// &: only the lines that match, until an empty filter shows them all.
TEST(ViewerTest, TheLineFilterShowsOnlyMatchingLines) {
    ViewerFixture f(Pack(FixtureText()));
    f.Keys({Down, Enter});
    f.Type(L"&line 4");
    EXPECT_EQ(f.Status().rfind("& (lines that match; empty: all) line 4", 0), 0u) << f.Status();
    f.Keys({Enter});
    EXPECT_EQ(f.Row(0).rfind("Alpha line 4 ", 0), 0u) << f.All();
    for (int r = 1; r <= 10; ++r)
        EXPECT_EQ(f.Row(r).rfind("Alpha line 4" + std::to_string(r - 1), 0), 0u) << f.All();
    EXPECT_EQ(f.Row(11).find_first_not_of(' '), std::string::npos) << "nothing else: " << f.All();
    EXPECT_NE(f.Status().find("&line 4"), std::string::npos) << f.Status();
    f.Keys({Key::Char(L'&'), Key::Ctrl(L'R')});
    f.Type(L"line [0-9]$");
    f.Keys({Enter});
    EXPECT_EQ(f.Row(0).rfind("Alpha line 1", 0), 0u) << f.All();
    EXPECT_EQ(f.Row(8).rfind("Alpha line 9", 0), 0u) << f.All();
    f.Keys({Key::Char(L'&'), Enter});  // every line again, from the same place
    EXPECT_EQ(f.Row(0).rfind("Alpha line 1", 0), 0u) << f.All();
    EXPECT_EQ(f.Row(2).rfind("Alpha line 2", 0), 0u) << f.All();
    EXPECT_EQ(f.Status().find("&"), std::string::npos) << f.Status();
    // A large chapter is not filtered: that would take all of it.
    ViewerFixture large(Pack(LargeChapterText(30000), 15 * 1024));
    large.viewer.Open(1);
    large.Type(L"&");
    EXPECT_EQ(large.viewer.Message(), L"Only a chapter of at most 512 KB can be filtered");
}

TEST(TextSearchTest, RegularExpressionsForwardAndBackward) {
    ASSERT_TRUE(localeSet);
    std::wstring why;
    const std::optional<SearchPattern> digits = MakeExpression(L"[0-9]+", why);
    ASSERT_TRUE(digits) << Utf8FromWide(why);
    size_t length = 0;
    EXPECT_EQ(FindForward(*digits, L"a 12 b 345", 0, &length), 2u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(FindForward(*digits, L"a 12 b 345", 4, &length), 7u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(FindBackward(*digits, L"a 12 b 345", 7, &length), 3u) << "the last start before 7";
    EXPECT_EQ(FindBackward(*digits, L"a 12 b 345", 2, &length), std::wstring::npos);
    const std::optional<SearchPattern> folded = MakeExpression(L"\\x{e9}t\\x{e9}", why);
    ASSERT_TRUE(folded);
    EXPECT_EQ(FindForward(*folded, L"L'\xC9T\xC9", 0), 2u) << "case is folded beyond ASCII too";
    EXPECT_FALSE(MakeExpression(L"(", why));
    EXPECT_FALSE(why.empty());
}

// A narrow screen: the prompt scrolls with what is typed and the status
// line gives up its parts in the order the man page states.
TEST(ViewerTest, ANarrowScreenScrollsThePromptAndShortensTheStatus) {
    ViewerFixture f(Pack(FixtureText()), 10, 40);
    f.Keys({Down, Enter});
    EXPECT_NE(f.Status().find("#1 Alpha"), std::string::npos) << f.Status();
    EXPECT_NE(f.Status().find("1-8/61"), std::string::npos) << "the position stays: " << f.Status();
    f.Type(L"G");
    EXPECT_NE(f.Status().find("(end)"), std::string::npos) << f.Status();
    f.Keys({Tab});  // a message: the position stays
    EXPECT_NE(f.Status().find("(end)"), std::string::npos) << f.Status();
    f.Type(L"/a pattern much longer than the forty columns of this screen");
    const std::string status = f.Status();
    EXPECT_EQ(status.rfind("<", 0), 0u) << status;
    EXPECT_NE(status.find("forty columns of this screen"), std::string::npos) << status;
    EXPECT_EQ(f.screen.cursorCol, 39);
}

// The keys of the README and of the man page are the keys of the table,
// mode by mode, and the other way round.
std::string Unescaped(std::string text) {
    const std::pair<std::string, std::string> escapes[] = {{"\", \"", " "}, {"\"", " "},   {"\\-", "-"},
                                                           {"\\(aq", "'"},  {"\\e", "\\"}, {",", " "}};
    for (const auto& [from, to] : escapes)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

TEST(KeyTableTest, TheDocumentsListTheKeysOfTheTable) {
    const std::string readme = test::ReadFileText(test::SourceDir() + "/README.md");
    const std::string page = test::ReadFileText(test::SourceDir() + "/doc/man/tome.1");
    for (Mode mode : {Mode::Text, Mode::Contents, Mode::Filter, Mode::Help, Mode::Prompt}) {
        const std::string title = Utf8FromWide(ModeTitle(mode));
        std::set<std::string> table;
        for (const KeyBinding& binding : KeyTable())
            if (binding.mode == mode)
                for (const Key& key : binding.keys)
                    table.insert(Utf8FromWide(KeyName(key)));
        // README: a table per mode under a head row that names the mode; its
        // first column holds the keys, each a word or in backquotes. The
        // man page: a subsection per mode, each key line after a .TP.
        const struct {
            const char* name;
            const std::string& text;
            std::string head, end;
        } documents[] = {{"README.md", readme, "| keys | " + title + " |", "\n\n"},
                         {"tome.1", page, ".SS " + title, "\n.S"}};
        for (const auto& document : documents) {
            const size_t start = document.text.find(document.head);
            ASSERT_NE(start, std::string::npos) << document.name << " has no part '" << document.head << "'";
            const size_t end = document.text.find(document.end, start + document.head.size());
            std::istringstream lines(document.text.substr(start, end - start));
            std::set<std::string> listed;
            bool keyLine = false;
            for (std::string line; std::getline(lines, line);) {
                std::string keys;
                if (document.text.data() == readme.data()) {
                    if (line.rfind("| ", 0) != 0 || line.rfind("| keys |", 0) == 0) continue;
                    keys = line.substr(2, line.find(" | ") - 2);
                    for (size_t at = keys.find('`'); at != std::string::npos; at = keys.find('`'))
                        keys.erase(at, 1);
                    if (keys == "\\|") keys = "|";  // escaped in a table
                } else {
                    const bool after = std::exchange(keyLine, line.rfind(".TP", 0) == 0);
                    if (!after) continue;
                    keys = Unescaped(line.substr(line.find(' ') + 1));
                }
                std::istringstream words(keys);
                for (std::string word; words >> word;)
                    listed.insert(word);
            }
            EXPECT_EQ(listed, table) << document.name << ", " << title;
        }
    }
}

}  // namespace
}  // namespace tome::viewer
