// What tome pack does with texts the format cannot carry as they are: a text
// with line feed line ends is read as --lf reads it, and every change the
// packer would make (a long line cut, an empty line added, an empty last
// line or a final ^Z dropped, binary data) is named with its first line, or
// refused with --strict.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tome/text.h>
#include <tome/tome.h>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

RunResult TomeIn(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path;
    return Tome(args, options);
}

std::string WithCarriageReturns(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

bool HasLoneLineFeed(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    return false;
}

// Lines that an editor shows beginning with a form feed: lines end at CR LF,
// CR alone and LF alone.
uint64_t EditorHeadings(const std::string& text) {
    uint64_t headings = 0;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart && text[i] == '\f') ++headings;
        lineStart = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
    }
    return headings;
}

// The round trip itself, through the library: the text packed (as pack --lf
// packs it with lineFeeds), unpacked (as unpack --lf does when it has line
// feed line ends), and the chapters the packed file holds.
struct RoundTrip {
    bool comesBack = false;
    uint64_t headings = 0;
};

RoundTrip Through(const std::string& text, bool lineFeeds) {
    PackSettings packSettings;
    packSettings.threads = 1;
    std::vector<uint8_t> packed;
    EXPECT_TRUE(PackText(lineFeeds ? WithCarriageReturns(text) : text, packed, packSettings).Ok());
    UnpackSettings unpackSettings;
    unpackSettings.threads = 1;
    std::string back;
    EXPECT_TRUE(UnpackText(packed, back, unpackSettings).Ok());
    if (lineFeeds && HasLoneLineFeed(text)) std::erase(back, '\r');
    RoundTrip trip;
    trip.comesBack = back == text;
    HelpReader reader;
    EXPECT_TRUE(reader.OpenBytes(packed, "t.HLZ").Ok());
    trip.headings = reader.Info().chapterRecords;
    return trip;
}

std::vector<SurveyNote> Survey(TextSurvey& survey, const std::string& text, std::mt19937_64& random) {
    // In pieces of random size, as reads hand them over.
    for (size_t at = 0; at < text.size();) {
        const size_t count = std::min<size_t>(text.size() - at, 1 + random() % 300);
        survey.Add(reinterpret_cast<const uint8_t*>(text.data() + at), count);
        at += count;
    }
    survey.Finish();
    return survey.Describe();
}

// Random texts of lines: mostly one kind of line end with now and then
// another (a stray CR, a line feed alone), lines of a few characters (form
// feeds, ^Z and NUL among them) or around 254 and 508, and every kind of end
// of text. The survey finds a change exactly when the round trip does not
// give the text back, names a reason for it, and --strict refuses exactly
// those texts and the ones whose headings the format would not see.
std::string RandomLines(std::mt19937_64& random) {
    const char* lineEnds[] = {"\r\n", "\n", "\r"};
    const char* usual = lineEnds[random() % 3];
    const char characters[] = {'a', 'b', ' ', '\f', 26, '\0', '\n', '\r'};
    std::string text;
    const size_t lines = random() % 7;
    for (size_t line = 0; line < lines; ++line) {
        const uint64_t kind = random() % 16;
        if (kind == 0) {
            text.append((random() % 2 == 0 ? 254 : 508) + random() % 3 - 1, 'x');
        } else if (kind == 1) {
            text += "\fChapter" + std::to_string(line);
        } else {
            for (size_t n = random() % 5; n > 0; --n)
                text += random() % 4 == 0 ? characters[random() % sizeof characters] : 'w';
        }
        text += random() % 10 == 0 ? lineEnds[random() % 3] : usual;
    }
    const char* endings[] = {"", "\x1a", "last", "\r\n", "\n", "\r", "\x1a\r\n"};
    if (random() % 2 == 0) text += endings[random() % std::size(endings)];
    return text;
}

TEST(TextSurveyTest, FindsAChangeExactlyWhenTheTextDoesNotComeBack) {
    std::mt19937_64 random(11);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = RandomLines(random);
        for (bool lineFeeds : {false, true}) {
            SCOPED_TRACE((lineFeeds ? "--lf " : "") + testing::PrintToString(text));
            TextSurvey survey(lineFeeds);
            const std::vector<SurveyNote> notes = Survey(survey, text, random);
            const RoundTrip trip = Through(text, lineFeeds);
            ASSERT_EQ(survey.Changes(), !trip.comesBack);
            ASSERT_EQ(survey.StoredHeadings(), trip.headings);
            ASSERT_EQ(survey.Refuses(), !trip.comesBack || trip.headings != EditorHeadings(text));
            bool refusing = false;
            for (const SurveyNote& note : notes) {
                refusing |= note.refuses;
                ASSERT_EQ(note.text.find("does not come back as it is"), std::string::npos) << note.text;
            }
            ASSERT_EQ(refusing, survey.Refuses());
        }
    }
}

// The indexed size that packing makes of a text, measured by its line rules
// without packing, and the survey's bound on it, which decides whether
// `tome pack` measures at all: random texts of characters, line ends, form
// feeds (headings) and runs around 254.
TEST(TextSurveyTest, IndexedSizeIsMeasuredExactlyAndBoundFromTheSurvey) {
    std::mt19937_64 random(12);
    const char pieces[] = {'a', '\f', '\r', '\n', 26};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t parts = random() % 12;
        for (size_t p = 0; p < parts; ++p) {
            if (random() % 10 < 2) {
                text.append((random() % 2 == 0 ? 254 : 508) + random() % 3 - 1,
                            random() % 4 == 0 ? '\f' : 'x');
            } else {
                text += pieces[random() % sizeof pieces];
            }
        }
        SCOPED_TRACE(testing::PrintToString(text));
        std::vector<uint8_t> packed;
        PackSettings settings;
        settings.threads = 1;
        ASSERT_TRUE(PackText(text, packed, settings).Ok());
        ASSERT_GE(packed.size(), 16u);
        const auto word = [&](size_t at) { return uint64_t{packed[at]} | uint64_t{packed[at + 1]} << 8; };
        const uint64_t blocks = word(12);
        const uint64_t expanded = blocks == 0 ? 0 : (blocks - 1) * word(10) + word(14);

        ScratchDir dir;
        WriteFileText(dir / "t.txt", text);
        const int fd = open((dir / "t.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint64_t measured = 0;
        EXPECT_TRUE(MeasureText(fd, measured).Ok());
        close(fd);
        EXPECT_EQ(measured, expanded);

        TextSurvey survey(false);
        survey.Add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        survey.Finish();
        EXPECT_GE(survey.IndexedSizeBound(), measured);
    }
}

TEST(TomeTextTest, AUnixTextPacksAsItsChaptersAndComesBack) {
    ScratchDir dir;
    const std::string text = "Preamble\n\fOne first\nline\n\fTwo\nline\n\n\fThree\nlast line\n";
    WriteFileText(dir / "unix.txt", text);
    RunResult pack = TomeIn(dir, {"pack", "unix.txt"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(
        pack.err,
        "tome: unix.txt: lines end with a line feed alone: read as --lf does (unpack --lf gives them back; "
        "--crlf packs the bytes as they are)\n");
    RunResult list = TomeIn(dir, {"list", "--names", "unix.HLZ"});
    EXPECT_EQ(list.out, "One\nTwo\nThree\n");
    RunResult unpack = TomeIn(dir, {"unpack", "--lf", "unix.HLZ", "-o", "-"});
    EXPECT_EQ(unpack.out, text);
    // The same bytes as the text with CR LF, packed by TOMEPK.
    EXPECT_EQ(ReadFileBytes(dir / "unix.HLZ"), ReadFileBytes(PackWithTomepk(dir, WithCarriageReturns(text))));

    // --crlf keeps the bytes as they are: one line of 55 characters, whose
    // headings the format does not see, and said so; -q keeps quiet about it.
    RunResult raw = TomeIn(dir, {"pack", "--crlf", "unix.txt", "-o", "raw.HLZ"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(
        raw.err,
        "tome: unix.txt: line 2: a chapter heading after a line feed alone is not seen: the format sees 0 "
        "of the 3 headings (--lf sees them) (and 2 more lines)\n"
        "tome: unix.txt: line 9: the last line has no line end: it comes back ended by CR LF\n");
    EXPECT_EQ(TomeIn(dir, {"list", "--names", "raw.HLZ"}).out, "");
    RunResult quiet = TomeIn(dir, {"pack", "-q", "-f", "unix.txt"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST(TomeTextTest, EveryLossyTextIsNamedAndRefusedWithStrict) {
    const std::string line254(254, 'y');
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;  // after "tome: in.txt: "
        bool refused;                       // by --strict
    } cases[] = {
        {"long line",
         "short\r\n" + std::string(300, 'x') + "\r\n" + std::string(600, 'z') + "\r\n",
         {"line 2: 300 characters, more than 254: it comes back as a line of 254 and an empty line, then a "
          "line of 46 (and 1 more line)"},
         true},
        {"line of 254",
         "\fA\r\n" + line254 + "\r\nend\r\n",
         {"line 2: 254 characters, a multiple of 254: two empty lines come back after it"},
         true},
        {"line of 254 at the end",
         "\fA\r\n" + line254 + "\r\n",
         {"line 2: 254 characters, a multiple of 254: an empty line comes back after it"},
         true},
        {"line of 508",
         line254 + line254 + "\r\n",
         {"line 1: 508 characters, more than 254: it comes back as 2 lines of 254, each followed by an empty "
          "line",
          "line 1: 508 characters, a multiple of 254: an empty line comes back after its last piece"},
         true},
        {"empty last line, CR at the very end",
         "one\r\ntwo\r\n\r",
         {"line 3: the empty last line is dropped"},
         true},
        {"empty last line, CR LF", "one\r\ntwo\r\n\r\n", {"line 3: the empty last line is dropped"}, true},
        {"final ^Z",
         "one\r\ntwo\x1a",
         {"line 2: the last line has no line end: it comes back ended by CR LF",
          "line 2: the character 26 (^Z) that ends the text is dropped"},
         true},
        {"^Z before the last line end",
         "one\r\ntwo\x1a\r\n",
         {"line 2: the character 26 (^Z) that ends the text is dropped"},
         true},
        {"^Z alone at the end",
         "one\r\n\x1a",
         {"line 2: the character 26 (^Z) that ends the text is dropped"},
         true},
        {"no line end at the end",
         "one\r\ntwo",
         {"line 2: the last line has no line end: it comes back ended by CR LF"},
         true},
        {"carriage returns alone",
         "one\rtwo\rthree\r",
         {"line 1: ends with a carriage return alone: it comes back ended by CR LF (and 2 more lines)"},
         true},
        {"a line beginning with a line feed",
         "one\r\n\ntwo\r\n",
         {"line 2: ends with a line feed alone, other lines with a carriage return (mixed line ends): the "
          "format reads it as part of the next line",
          "line 2: a line feed alone right after a line end is taken as part of that line end: it is "
          "dropped"},
         true},
        {"a heading after a line feed alone",
         "\fOne\r\ntext\n\fTwo\r\nmore\r\n",
         {"line 2: ends with a line feed alone, other lines with a carriage return (mixed line ends): the "
          "format reads it as part of the next line",
          "line 3: a chapter heading after a line feed alone is not seen: the format sees 1 of the 2 "
          "headings (--lf sees them)"},
         true},
        {"a stray CR in a Unix text",
         "\fOne\ntext\r\n\fTwo\nmore\n\fThree\nend\n",
         {"line 1: ends with a line feed alone, other lines with a carriage return (mixed line ends): the "
          "format reads it as part of the next line (and 4 more lines)",
          "line 5: a chapter heading after a line feed alone is not seen: the format sees 2 of the 3 "
          "headings (--lf sees them)",
          "line 7: the last line has no line end: it comes back ended by CR LF"},
         true},
        {"an empty last line of a Unix text",
         "one\ntwo\n\n",
         {"lines end with a line feed alone: read as --lf does (unpack --lf gives them back; --crlf packs "
          "the bytes as they are)",
          "line 3: the empty last line is dropped"},
         true},
        {"long line of a Unix text",
         "a\nb\n" + std::string(256, 'q') + "\n",
         {"lines end with a line feed alone: read as --lf does (unpack --lf gives them back; --crlf packs "
          "the bytes as they are)",
          "line 3: 256 characters, more than 254: it comes back as a line of 254 and an empty line, then a "
          "line of 2"},
         true},
        // A NUL byte comes back as it is (texts in some formats hold them):
        // a note, not a refusal.
        {"NUL byte",
         std::string("one\r\nt\0o\r\n", 10),
         {"line 2: a NUL byte (binary data?); it is kept as it is"},
         false},
        // Line feeds inside lines, no heading after them: they come back.
        {"line feeds inside lines",
         "\fOne\r\nsome\ntext\r\n",
         {"line 2: ends with a line feed alone, other lines with a carriage return (mixed line ends): the "
          "format reads it as part of the next line"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFileText(dir / "in.txt", c.text);
        RunResult strict = TomeIn(dir, {"pack", "--strict", "in.txt"});
        EXPECT_EQ(strict.exitCode, c.refused ? 1 : 0);
        EXPECT_EQ(FileExists(dir / "in.HLZ"), !c.refused);
        unlink((dir / "in.HLZ").c_str());

        RunResult pack = TomeIn(dir, {"pack", "in.txt"});
        EXPECT_EQ(pack.exitCode, 0);
        std::string expected;
        for (const std::string& warning : c.warnings)
            expected += "tome: in.txt: " + warning + "\n";
        EXPECT_EQ(pack.err, expected);
        // The strict run named each change too, and that nothing was written.
        EXPECT_EQ(strict.err.find("; nothing written (--strict)") != std::string::npos, c.refused)
            << strict.err;
        for (const std::string& warning : c.warnings)
            EXPECT_NE(strict.err.find(warning), std::string::npos) << strict.err;
    }

    // Texts that come back as they are pass --strict.
    const std::string clean[] = {
        "one\r\ntwo\r\n",
        std::string(253, 'w') + "\r\n\x1a\x1a\x1a" + "x\r\n",
        "\fOne\r\ntext\x1a\x1a more\r\n\r\nend\r\n",
        "",
    };
    for (const std::string& text : clean) {
        ScratchDir dir;
        WriteFileText(dir / "in.txt", text);
        RunResult run = TomeIn(dir, {"pack", "--strict", "in.txt"});
        EXPECT_EQ(run.exitCode, 0) << testing::PrintToString(text);
        EXPECT_EQ(run.err, "") << testing::PrintToString(text);
    }
}

// A binary file is named so, once, with its first line, and does not come back.
TEST(TomeTextTest, ABinaryFileIsNamed) {
    ScratchDir dir;
    WriteFileBytes(dir / "program.bin", RandomBytes(5, 100000));
    RunResult strict = TomeIn(dir, {"pack", "--strict", "program.bin"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("a NUL byte (binary data?)"), std::string::npos) << strict.err;
    EXPECT_FALSE(FileExists(dir / "program.HLZ"));
}

}  // namespace
}  // namespace tome::test
