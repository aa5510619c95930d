// What tome pack does with texts the format cannot carry as they are: a text
// with line feed line ends is read as --lf reads it, and every change the
// packer would make (a long line cut, an empty line added, an empty last
// line or a final ^Z dropped, binary data) is named with its first line, or
// refused with --strict.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tome/tome.h>

#include "tests/tome_run.h"
#include "tome/text_survey.h"

namespace tome::test {
namespace {

RunResult TomeIn(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path;
    return Tome(args, options);
}

// The lines of a text as its writer sees them: ended by CR LF, CR alone or
// (with lineFeeds) LF alone; a last line without a line end counts.
std::vector<std::string> WrittenLines(const std::string& text, bool lineFeeds) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || (lineFeeds && text[i] == '\n')) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string WithCarriageReturns(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Random texts of a few characters, line ends, 26s and runs long enough to
// reach 254 and its multiples: the survey finds a change exactly when the
// packer's line reader does not give the writer's lines back.
TEST(TextSurveyTest, FindsAChangeExactlyWhenTheLinesDoNotComeBack) {
    std::mt19937_64 random(11);
    const char pieces[] = {'a', 'b', '\r', '\n', 26};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t parts = random() % 8;
        for (size_t p = 0; p < parts; ++p) {
            const uint64_t choice = random() % 10;
            if (choice < 2) {
                // A run around the limit: 253..255 or 507..509 characters.
                const size_t run = (random() % 2 == 0 ? 254 : 508) + random() % 3 - 1;
                text.append(run, 'x');
            } else {
                text += pieces[random() % sizeof pieces];
            }
        }
        for (bool lineFeeds : {false, true}) {
            cli::TextSurvey survey(lineFeeds);
            survey.Add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            survey.Finish();
            const std::string read = lineFeeds ? WithCarriageReturns(text) : text;
            const bool changes = ReadLines(read) != WrittenLines(text, lineFeeds);
            ASSERT_EQ(survey.Changes(), changes)
                << (lineFeeds ? "--lf " : "") << testing::PrintToString(text);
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

        cli::TextSurvey survey(false);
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

    // --crlf keeps the bytes as they are: one line, cut, and said so; -q
    // keeps quiet about it.
    RunResult raw = TomeIn(dir, {"pack", "--crlf", "unix.txt", "-o", "raw.HLZ"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(raw.err, "");  // 55 characters: one line, no cut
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
    } cases[] = {
        {"long line",
         "short\r\n" + std::string(300, 'x') + "\r\n" + std::string(600, 'z') + "\r\n",
         {"line 2: 300 characters, more than 254: it comes back cut into lines of 254 (and 1 more line)"}},
        {"line of 254",
         "\fA\r\n" + line254 + "\r\nend\r\n",
         {"line 2: 254 characters, a multiple of 254: an empty line comes back after it"}},
        {"line of 508",
         line254 + line254 + "\r\n",
         {"line 1: 508 characters, more than 254: it comes back cut into lines of 254",
          "line 1: 508 characters, a multiple of 254: an empty line comes back after it"}},
        {"empty last line",
         "one\r\ntwo\r\n\r",
         {"line 3: the empty last line (a carriage return at the very end) is dropped"}},
        {"final ^Z", "one\r\ntwo\x1a", {"line 2: the character 26 (^Z) that ends the text is dropped"}},
        {"^Z alone at the end",
         "one\r\n\x1a",
         {"line 2: the character 26 (^Z) that ends the text is dropped"}},
        {"NUL byte",
         std::string("one\r\nt\0o\r\n", 10),
         {"line 2: a NUL byte: binary data, not a help text"}},
        {"long line of a Unix text",
         "a\nb\n" + std::string(256, 'q') + "\n",
         {"lines end with a line feed alone: read as --lf does (unpack --lf gives them back; --crlf packs "
          "the "
          "bytes as they are)",
          "line 3: 256 characters, more than 254: it comes back cut into lines of 254"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFileText(dir / "in.txt", c.text);
        RunResult strict = TomeIn(dir, {"pack", "--strict", "in.txt"});
        EXPECT_EQ(strict.exitCode, 1);
        EXPECT_FALSE(FileExists(dir / "in.HLZ"));
        EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{"in.txt"});

        RunResult pack = TomeIn(dir, {"pack", "in.txt"});
        EXPECT_EQ(pack.exitCode, 0);
        std::string expected;
        for (const std::string& warning : c.warnings)
            expected += "tome: in.txt: " + warning + "\n";
        EXPECT_EQ(pack.err, expected);
        // The strict run named each change too, and that nothing was written.
        for (const std::string& warning : c.warnings) {
            if (warning.starts_with("line ")) {
                EXPECT_NE(strict.err.find(warning + "; nothing written (--strict)"), std::string::npos)
                    << strict.err;
            }
        }
    }

    // Texts that come back as they are (line ends aside) pass --strict.
    const std::string clean[] = {
        "one\r\ntwo\r\n",
        "carriage\rreturns\ralone\r",
        "no line end at the end",
        line254 + "\r\r",  // the empty line after 254 stands for the empty last line
        std::string(253, 'w') + "\r\n\x1a\x1a\x1a" + "x\r\n",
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

// A binary file is not a help text: it is named so, once, with its first line.
TEST(TomeTextTest, ABinaryFileIsNamed) {
    ScratchDir dir;
    WriteFileBytes(dir / "program.bin", RandomBytes(5, 100000));
    RunResult strict = TomeIn(dir, {"pack", "--strict", "program.bin"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("a NUL byte: binary data, not a help text"), std::string::npos) << strict.err;
    EXPECT_FALSE(FileExists(dir / "program.HLZ"));
}

}  // namespace
}  // namespace tome::test
