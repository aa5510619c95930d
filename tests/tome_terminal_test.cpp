// What tome shows on a terminal: chapter names with control characters and
// broken characters escaped as ls shows them, columns aligned by the width
// the characters take; the bytes as they are when the output is a pipe.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

const std::string Text =
    "\f\x1b[31mRed alert\r\nred\r\n"
    "\fTab\tName and more\r\ntab\r\n"
    "\fx\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84 cut\r\ncut\r\n"
    "\f\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e wide\r\nwide\r\n"
    "\fplain\r\nplain\r\n";

// A row of `tome list` with the name as shown and the columns it takes.
std::string Row(unsigned number, const std::string& shown, size_t width, unsigned lines, unsigned bytes) {
    char rest[64];
    std::snprintf(rest, sizeof rest, "  %7u  %9u  0-0\n", lines, bytes);
    char front[16];
    std::snprintf(front, sizeof front, "%6u  ", number);
    return front + shown + std::string(20 - width, ' ') + rest;
}

TEST(TomeTerminalTest, NamesAreEscapedAndAlignedOnATerminal) {
    ScratchDir dir;
    const std::string path = PackWithTomepk(dir, Text);
    TerminalOptions options;
    options.cwd = dir.path;
    options.errorToPipe = true;
    TerminalResult list = TomeInTerminal({"list", "HELP.HLZ"}, options);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::string expected = "number  name                    lines      bytes  blocks\n";
    expected += Row(1, "\\e[31mRed", 9, 2, 20);
    expected += Row(2, "Tab\\tName", 9, 2, 23);
    expected +=
        Row(3, "x\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\\xc3", 14, 2, 31);
    expected += Row(4, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6, 2, 21);
    expected += Row(5, "plain", 5, 2, 13);
    expected += "5 chapters, 108 bytes of text, index of 6 records in block 0, 1 block in all\n";
    EXPECT_EQ(list.screen, expected);

    TerminalResult search = TomeInTerminal({"search", "-n", "e", "HELP.HLZ"}, options);
    EXPECT_EQ(search.exitCode, 0);
    EXPECT_EQ(search.screen,
              "\\e[31mRed:1:\f\x1b[31mRed alert\n\\e[31mRed:2:red\nTab\\tName:3:\fTab\tName and more\n"
              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e:7:\f\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e wide\n"
              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e:8:wide\n");

    // Messages on a terminal: the name as typed, escaped.
    options.errorToPipe = false;
    TerminalResult show = TomeInTerminal({"show", "HELP.HLZ", "\x1b[2J"}, options);
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_EQ(show.screen, "tome: HELP.HLZ: No chapter named '\\e[2J'\n");
}

TEST(TomeTerminalTest, APipeGetsTheBytesAsTheyAre) {
    ScratchDir dir;
    const std::string path = PackWithTomepk(dir, Text);
    RunResult list = Tome({"list", "--names", path});
    EXPECT_EQ(
        list.out,
        "\x1b["
        "31mRed\nTab\tName\nx\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\n"
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\nplain\n");
    RunResult show = Tome({"show", path, "\x1b[2J"});
    EXPECT_EQ(show.err, "tome: " + path + ": No chapter named '\x1b[2J'\n");
}

// On a terminal list reads names as the text is read (the auto rule): a
// name stored in code page 437 is shown in the terminal's encoding.
TEST(TomeTerminalTest, ListShowsCodePage437NamesConverted) {
    ScratchDir dir;
    PackWithTomepk(dir, "\fR\x82sum\x82\r\ntext\r\n\fplain\r\nx\r\n");
    TerminalOptions options;
    options.cwd = dir.path;
    TerminalResult list = TomeInTerminal({"list", "--names", "HELP.HLZ"}, options);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.screen, "R\u00e9sum\u00e9\nplain\n");
}

// The chapter text that show writes straight to a terminal shows its control
// bytes in caret notation, as less does; a pipe gets them as they are.
TEST(TomeTerminalTest, ShowEscapesControlBytesOnATerminal) {
    ScratchDir dir;
    PackWithTomepk(
        dir, "\fBells and more\r\nring\x07 \x1b]0;title\x07 \x1b[2J\ttab\r\nover write \x7f\xc2\x9b\r\n");
    TerminalOptions options;
    options.cwd = dir.path;
    TerminalResult shown =
        TomeInTerminal({"show", "--no-pager", "--encoding", "utf-8", "HELP.HLZ", "Bells"}, options);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.screen, "^LBells and more\nring^G ^[]0;title^G ^[[2J\ttab\nover write ^?<U+009B>\n");
    options.outputToPipe = true;
    TerminalResult piped = TomeInTerminal({"show", "HELP.HLZ", "Bells"}, options);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.out,
              "\fBells and more\nring\x07 \x1b]0;title\x07 \x1b[2J\ttab\nover write \x7f\xc2\x9b\n");
}

// A pager that cannot start or fails does not swallow the text: one line of
// warning, then the text straight on the terminal, exit 0.
TEST(TomeTerminalTest, AFailingPagerLeavesTheTextOnTheScreen) {
    ScratchDir dir;
    PackWithTomepk(dir, "\fOne\r\nfirst line\r\n\fTwo\r\nsecond line\r\n");
    const struct {
        const char* pager;
        const char* warning;
    } cases[] = {
        {"PAGER=false", "tome: the pager 'false' failed (exit code 1); the text follows without it\n"},
        {"PAGER=exit 3", "tome: the pager 'exit 3' failed (exit code 3); the text follows without it\n"},
        {"PAGER=no-such-pager-anywhere",
         "tome: the pager 'no-such-pager-anywhere' failed (exit code 127); the text follows without it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pager);
        TerminalOptions options;
        options.cwd = dir.path;
        options.errorToPipe = true;
        options.environment = {c.pager};
        TerminalResult run = TomeInTerminal({"show", "HELP.HLZ", "One", "Two"}, options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.screen, "^LOne\nfirst line\n^LTwo\nsecond line\n");
        EXPECT_TRUE(run.err.ends_with(c.warning)) << run.err;
    }
}

// A progress line on a terminal for a run that takes a while, redrawn in
// place and cleared at the end; none with -q. The wait before the line
// appears is set to nothing, so the verdict does not depend on how fast the
// machine packs.
TEST(TomeTerminalTest, ProgressOnATerminalOnly) {
    ScratchDir dir;
    Bytes text = RandomText(3, 2 << 20);
    text.insert(text.end(), {'\r', '\n'});  // a text that comes back as it is: no warning on the screen
    WriteFileBytes(dir / "big.txt", text);
    TerminalOptions options;
    options.cwd = dir.path;
    options.environment = {"TOME_PROGRESS_DELAY=0"};
    TerminalResult run = TomeInTerminal({"pack", "-j", "1", "big.txt"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_EQ(run.screen.rfind("\rpacking big.txt ", 0), 0u)
        << testing::PrintToString(run.screen.substr(0, 80));
    EXPECT_NE(run.screen.find("%\x1b[K\rpacking big.txt "), std::string::npos);
    EXPECT_TRUE(run.screen.ends_with("%\x1b[K\r\x1b[K")) << testing::PrintToString(run.screen.substr(0, 80));
    TerminalResult quiet = TomeInTerminal({"pack", "-q", "-f", "-j", "1", "big.txt"}, options);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.screen, "");
}

}  // namespace
}  // namespace tome::test
