// The library's calls for scripts (<tome/text.h>): chapters by what a user
// types, line ends, encodings, a Unix text packed, and line numbers in the
// whole text.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/text.h>
#include <tome/tome.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// Names that tell the stages apart: an exact name that is also a prefix of
// another, two names that differ only in case, a name of the full 20 bytes.
constexpr std::string_view LookupText =
    "preamble line\r\n"
    "\fAlpha\r\none\r\n"
    "\fAlphabet\r\ntwo\r\n"
    "\fBeta\r\nthree\r\n"
    "\fBETA\r\nfour\r\n"
    "\fGammaRayBurstsOfLight\r\nfive\r\n"
    "\fDelta\r\nsix\r\n";

HelpReader OpenPacked(std::string_view text) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(PackText(text, packed, {}).Ok());
    HelpReader reader;
    EXPECT_TRUE(reader.OpenBytes(packed, "packed").Ok());
    return reader;
}

TEST(LibraryTextTest, ChapterLookupFollowsTheStagesOfShow) {
    struct Case {
        std::string query;
        int number;                   // the chapter found; -1: none
        std::vector<int> candidates;  // when ambiguous
        std::string message;
    };
    const std::vector<Case> cases = {
        {"#0", 0, {}, ""},
        {"#6", 6, {}, ""},
        {"#7", -1, {}, "No chapter #7"},
        {"#0000000003", -1, {}, "No chapter #0000000003"},  // more digits than any file's numbers
        {"Alpha", 1, {}, ""},                               // exact, though also a prefix of Alphabet
        {"alpha", 1, {}, ""},                               // any case, before prefixes
        {"alphab", 2, {}, ""},                              // a unique prefix
        {"Beta", 3, {}, ""},                                // exact beats the other case
        {"beta", -1, {3, 4}, "Chapter name 'beta' is ambiguous: it matches #3 Beta, #4 BETA"},
        {"GammaRayBurstsOfLightAndMore", 5, {}, ""},  // stored names are cut to 20
        {"gammarayburstsoflightx", 5, {}, ""},
        {"a", -1, {1, 2}, ""},  // no name, in any case; the prefix of two
        {"Zeta", -1, {}, "No chapter named 'Zeta'"},
        {"", -1, {1, 2, 3, 4, 5, 6}, ""},
        {"#", -1, {}, "No chapter named '#'"},
    };
    HelpReader reader = OpenPacked(LookupText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ChapterLookup lookup;
        ASSERT_TRUE(FindChapterByName(reader, c.query, lookup).Ok());
        EXPECT_EQ(lookup.found, c.number >= 0);
        if (lookup.found) {
            EXPECT_EQ(static_cast<int>(lookup.chapter.number), c.number);
            EXPECT_EQ(reader.Chapters()[lookup.position].number, lookup.chapter.number);
        }
        std::vector<int> candidates;
        for (const Chapter& candidate : lookup.candidates)
            candidates.push_back(static_cast<int>(candidate.number));
        EXPECT_EQ(candidates, c.candidates);
        if (!c.message.empty()) {
            EXPECT_EQ(LookupMessage(c.query, lookup), c.message);
        }
    }
}

// Names stored in code page 437 are found by what a user types in UTF-8, in
// each stage; a UTF-8 name cut to 20 bytes inside a character is found by
// its longer UTF-8 query, and its broken end reads as U+FFFD.
TEST(LibraryTextTest, ChapterLookupReadsNamesInTheTextEncoding) {
    const std::string text =
        "\fR\x82sum\x82\r\none\r\n"  // "Résumé" in code page 437
        "\f\x9A"
        "ber\r\ntwo\r\n"                              // "Über"
        "\fAbcdefghijklmnopqr\xC3\xA9\r\nthree\r\n";  // 20 bytes of UTF-8
    HelpReader reader = OpenPacked(text);
    const struct {
        std::string query;
        TextEncoding encoding;
        int number;
    } cases[] = {
        {"R\xC3\xA9sum\xC3\xA9", TextEncoding::Auto, 1},  // typed in UTF-8
        {"R\x82sum\x82", TextEncoding::Auto, 1},          // the stored bytes
        {"r\xC3\xA9SUM\xC3\xA9", TextEncoding::Auto, 1},  // any ASCII case
        {"R\xC3\xA9s", TextEncoding::Auto, 1},            // a prefix
        {"\xC3\x9C"
         "ber",
         TextEncoding::Cp437, 2},
        {"\xC2\x9A"
         "ber",
         TextEncoding::Latin1, 2},  // read as Latin-1 it is another character
        {"\xC3\x9C"
         "ber",
         TextEncoding::Latin1, -1},
        {"Abcdefghijklmnopqr\xC3\xA9", TextEncoding::Auto, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ChapterLookup lookup;
        ASSERT_TRUE(FindChapterByName(reader, c.query, lookup, c.encoding).Ok());
        EXPECT_EQ(lookup.found ? static_cast<int>(lookup.chapter.number) : -1, c.number);
    }
    // A name cut to ChapterNameMax bytes inside its last character.
    const std::string cut = "Abcdefghijklmnopqrs\xC3";
    EXPECT_EQ(ChapterNameToUtf8(cut, TextEncoding::Auto), "Abcdefghijklmnopqrs\xEF\xBF\xBD");
    const StoredName split = SplitStoredName(cut, TextEncoding::Auto);
    EXPECT_EQ(split.front, "Abcdefghijklmnopqrs");
    EXPECT_EQ(split.encoding, TextEncoding::Utf8);
    EXPECT_EQ(split.rest, "\xC3");
    EXPECT_EQ(SplitStoredName(cut, TextEncoding::Cp437).front, cut);  // chosen, not guessed
    HelpReader cutReader = OpenPacked("\fAbcdefghijklmnopqrs\xC3\xA9tude\r\none\r\n");
    ChapterLookup lookup;
    ASSERT_TRUE(FindChapterByName(cutReader, "Abcdefghijklmnopqrs\xC3\xA9tude", lookup).Ok());
    EXPECT_TRUE(lookup.found);
}

TEST(LibraryTextTest, LookupByNumberOnAFileOpenedOnDemand) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackText(LookupText, packed, {}).Ok());
    HelpReader reader;
    ASSERT_TRUE(reader.OpenBytes(packed, "packed", IndexReading::OnDemand).Ok());
    ChapterLookup lookup;
    ASSERT_TRUE(FindChapterByName(reader, "#4", lookup).Ok());
    ASSERT_TRUE(lookup.found);
    EXPECT_EQ(lookup.chapter.name, "BETA");
    ASSERT_TRUE(FindChapterByName(reader, "delta", lookup).Ok());  // a name reads the whole index
    EXPECT_TRUE(lookup.found && lookup.chapter.number == 6 && lookup.position == 6);
}

TEST(LibraryTextTest, LineEnds) {
    struct Case {
        std::string stored;
        std::string lf, crlf;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"a\r", "a\n", "a\r\n"},
        {"a\rb", "a\nb", "a\r\nb"},  // a last line without its end keeps none
        {"\r\r", "\n\n", "\r\n\r\n"},
        {"x\ny\r", "x\ny\n", "x\ny\r\n"},  // a line feed inside a stored line is a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ConvertLineEnds(c.stored, LineEnd::Lf), c.lf);
        EXPECT_EQ(ConvertLineEnds(c.stored, LineEnd::CrLf), c.crlf);
        EXPECT_EQ(ConvertLineEnds(c.stored, LineEnd::Stored), c.stored);
    }
    HelpReader reader = OpenPacked(LookupText);
    std::string text;
    ASSERT_TRUE(ReadChapterWithLineEnds(reader, reader.Chapters()[3], LineEnd::CrLf, text).Ok());
    EXPECT_EQ(text, "\fBeta\r\nthree\r\n");
    ASSERT_TRUE(ReadChapterWithLineEnds(reader, reader.Chapters()[3], LineEnd::Lf, text).Ok());
    EXPECT_EQ(text, "\fBeta\nthree\n");
}

// The streaming forms give what the whole-text calls give, wherever the
// text is cut into pieces: a cut between CR and LF included.
TEST(LibraryTextTest, LineEndsPieceByPiece) {
    const std::string unix = "a\nb\r\nc\rd\n\n\re";
    const std::string stored = "one\rtwo\r\rthree";
    for (size_t cut = 0; cut <= unix.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string out;
        bool afterCr = false;
        AppendWithCarriageReturns(std::string_view(unix).substr(0, cut), afterCr, out);
        AppendWithCarriageReturns(std::string_view(unix).substr(cut), afterCr, out);
        EXPECT_EQ(out, WithCarriageReturns(unix));
    }
    for (size_t cut = 0; cut <= stored.size(); ++cut) {
        std::string out;
        AppendWithLineEnds(std::string_view(stored).substr(0, cut), LineEnd::CrLf, out);
        AppendWithLineEnds(std::string_view(stored).substr(cut), LineEnd::CrLf, out);
        EXPECT_EQ(out, ConvertLineEnds(stored, LineEnd::CrLf)) << cut;
    }
    // Unpacked text with line feeds: unpack --lf.
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackText(LookupText, packed, {}).Ok());
    std::string unpacked;
    ASSERT_TRUE(UnpackText(packed, unpacked, {}).Ok());
    unpacked.resize(UnpackedToLineFeeds(unpacked.data(), unpacked.size()));
    std::string expected(LookupText);
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(unpacked, expected);
}

TEST(LibraryTextTest, Utf8Validity) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x94\x80", true},       // ─
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a continuation byte alone
        {"\xC3\xA9\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(IsValidUtf8(bytes), valid);
        EXPECT_EQ(ResolveTextEncoding(TextEncoding::Auto, bytes),
                  valid ? TextEncoding::Utf8 : TextEncoding::Cp437);
        EXPECT_TRUE(IsValidUtf8(DecodeToUtf8(bytes, TextEncoding::Utf8)));  // invalid bytes become U+FFFD
    }
}

// Code points and UTF-8 are two forms of one reading: DecodeToUtf32 and
// DecodeToUtf8 agree on every byte of each code page and on broken UTF-8,
// and AppendUtf8 turns the code points back into DecodeToUtf8's bytes.
TEST(LibraryTextTest, CodePointsAndUtf8AgreeInEveryEncoding) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every.push_back(static_cast<char>(byte));
    const std::vector<std::string> texts = {every, "caf\xC3\xA9 \xE2\x94\x80",
                                            "a\xFF\xC3"
                                            "b\xED\xA0\x80",
                                            ""};
    for (const std::string& text : texts) {
        for (TextEncoding encoding :
             {TextEncoding::Auto, TextEncoding::Cp437, TextEncoding::Latin1, TextEncoding::Utf8}) {
            SCOPED_TRACE(TextEncodingName(encoding));
            std::string back;
            for (char32_t code : DecodeToUtf32(text, encoding))
                AppendUtf8(back, code);
            EXPECT_EQ(back, DecodeToUtf8(text, encoding));
        }
    }
    std::string noCharacter;
    for (char32_t code : {char32_t{0xD800}, char32_t{0x110000}})
        AppendUtf8(noCharacter, code);
    EXPECT_EQ(noCharacter, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LibraryTextTest, CodePagesComeBackFromUtf8) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every.push_back(static_cast<char>(byte));
    for (TextEncoding encoding : {TextEncoding::Cp437, TextEncoding::Latin1}) {
        SCOPED_TRACE(TextEncodingName(encoding));
        const std::string utf8 = DecodeToUtf8(every, encoding);
        EXPECT_TRUE(IsValidUtf8(utf8));
        size_t replaced = 1;
        EXPECT_EQ(EncodeFromUtf8(utf8, encoding, &replaced), every);
        EXPECT_EQ(replaced, 0u);
    }
    EXPECT_EQ(DecodeToUtf8("\xC4\xCD\xB3", TextEncoding::Cp437), "\u2500\u2550\u2502");
    EXPECT_EQ(DecodeToUtf8("\xE9", TextEncoding::Latin1), "\u00E9");
    size_t replaced = 0;
    EXPECT_EQ(EncodeFromUtf8("\u00E9\u2500\u20AC", TextEncoding::Latin1, &replaced), "\xE9??");
    EXPECT_EQ(replaced, 2u);
    EXPECT_EQ(EncodeFromUtf8("\u00E9\u2500\u20AC", TextEncoding::Auto, &replaced),
              "\x82\xC4?");  // Auto: code page 437
    EXPECT_EQ(replaced, 1u);
    TextEncoding parsed = TextEncoding::Auto;
    for (const char* name : {"CP437", "ibm437", "437"}) {
        EXPECT_TRUE(ParseTextEncoding(name, parsed));
        EXPECT_EQ(parsed, TextEncoding::Cp437);
    }
    EXPECT_FALSE(ParseTextEncoding("ebcdic", parsed));
}

TEST(LibraryTextTest, AUnixTextPacksAsItsDosForm) {
    const std::string dos = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
    std::string unix;
    for (char c : dos)
        if (c != '\r') unix.push_back(c);
    ASSERT_TRUE(HasUnixLineEnds(unix));
    ASSERT_FALSE(HasUnixLineEnds(dos));
    ASSERT_EQ(WithCarriageReturns(unix), dos);
    std::vector<uint8_t> fromDos, fromUnix, fromUnixAuto, asIs;
    ASSERT_TRUE(PackText(dos, fromDos, {}).Ok());
    ASSERT_TRUE(PackTextWithLineEnds(unix, TextLineEnds::LineFeed, fromUnix, {}).Ok());
    ASSERT_TRUE(PackTextWithLineEnds(unix, TextLineEnds::Auto, fromUnixAuto, {}).Ok());
    ASSERT_TRUE(PackTextWithLineEnds(unix, TextLineEnds::Stored, asIs, {}).Ok());
    EXPECT_EQ(fromUnix, fromDos);
    EXPECT_EQ(fromUnixAuto, fromDos);
    EXPECT_NE(asIs, fromDos);
    EXPECT_EQ(WithCarriageReturns("a\r\nb\nc"), "a\r\nb\r\nc");  // only the line feeds without one
}

// Line k of a chapter is line FirstTextLine + k - 1 of the unpacked text, for
// every chapter of a file whose preamble count is not stored.
TEST(LibraryTextTest, FirstTextLineCountsTheChaptersBefore) {
    const std::string text = ReadFileText(SourceDir() + "/tests/data/texts/MANUAL.TXT");
    HelpReader reader = OpenPacked(text);
    std::string unpacked;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackText(text, packed, {}).Ok());
    ASSERT_TRUE(UnpackText(packed, unpacked, {}).Ok());
    const std::vector<std::string> lines = ReadLines(unpacked);
    for (const Chapter& chapter : reader.Chapters()) {
        if (chapter.number == 0) continue;
        uint64_t first = 0;
        ASSERT_TRUE(FirstTextLine(reader, chapter, first).Ok());
        ASSERT_LE(first, lines.size());
        EXPECT_EQ(lines[first - 1].substr(0, 1 + chapter.name.size()), "\f" + chapter.name) << chapter.number;
    }
}

}  // namespace
}  // namespace tome::test
