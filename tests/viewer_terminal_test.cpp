// tome view in a real terminal: each test starts the program inside a tmux
// server of its own (a private socket), sends keys with `tmux send-keys`,
// reads the screen with `tmux capture-pane` and checks what a person would
// see. Also tome show's pager on a terminal. The screen is polled until the
// expected text appears, with a generous limit, never read after a fixed
// sleep, so a loaded machine makes the tests slower, not flaky.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

constexpr int WaitSeconds = 30;

bool HaveTmux() {
    return access("/usr/bin/tmux", X_OK) == 0;
}

// The pane runs this script: the program under test (its pid in
// program.pid), then a line that says how it ended and whether the
// terminal's modes are what they were before it. The script itself
// outlives a Ctrl-C (its trap is reset for the program it starts).
const char* RunScript = R"script(trap : INT QUIT
before=$(stty -g)
sh -c 'echo $$ > program.pid; exec "$@"' sh "$TOME" "$@"
rc=$?
if [ "$before" = "$(stty -g)" ]; then modes=restored; else modes=changed; fi
echo "program ended: rc=$rc modes=$modes"
exec sleep 100000
)script";

// One tmux server with one session of one pane, killed with the object. Its
// socket lies in the scratch folder, so nothing is left behind.
class Terminal {
  public:
    Terminal(const ScratchDir& scratch, int cols, int rows, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {})
        : dir(scratch), socket(dir / ("tmux-" + std::to_string(++count) + ".socket")) {
        WriteFileText(dir / "run.sh", RunScript);
        std::vector<std::string> command = {"new-session", "-d",
                                            "-x",          std::to_string(cols),
                                            "-y",          std::to_string(rows),
                                            "-s",          "view",
                                            "-c",          dir.path,
                                            "-e",          std::string("TOME=") + TOME_PATH};
        for (const std::string& variable : environment) {
            command.push_back("-e");
            command.push_back(variable);
        }
        std::string line = "sh run.sh";
        for (const std::string& arg : args)
            line += " '" + arg + "'";
        command.push_back(line);
        RunResult started = Tmux(command);
        EXPECT_EQ(started.exitCode, 0) << started.err;
    }
    ~Terminal() { Tmux({"kill-server"}); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    RunResult Tmux(const std::vector<std::string>& args) const {
        // A clean environment: UTF-8, no pager settings of the person running the tests.
        std::vector<std::string> all = {"-i",
                                        "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8",
                                        "LC_ALL=C.UTF-8",
                                        "HOME=" + dir.path,
                                        "/usr/bin/tmux",
                                        "-S",
                                        socket,
                                        "-f",
                                        "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.timeoutSeconds = 60;
        return RunProgram("/usr/bin/env", all, options);
    }

    // The screen's text; with attributes, as escape sequences.
    std::string Capture(bool attributes = false) const {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", "view"};
        if (attributes) args.push_back("-e");
        return Tmux(args).out;
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        std::string all = Capture(), row;
        for (char c : all) {
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            } else {
                row += c;
            }
        }
        return rows;
    }

    // Polls the screen until check holds; false (with the screen in the
    // failure) when it does not within WaitSeconds.
    bool WaitFor(const std::function<bool(const std::string&)>& check, const std::string& what,
                 bool attributes = false) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WaitSeconds);
        std::string screen;
        while (std::chrono::steady_clock::now() < end) {
            screen = Capture(attributes);
            if (check(screen)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        ADD_FAILURE() << "no " << what << " on the screen:\n" << screen;
        return false;
    }
    bool WaitForText(const std::string& text) const {
        return WaitFor([&](const std::string& screen) { return screen.find(text) != std::string::npos; },
                       "'" + text + "'");
    }
    // Waits until the last row (the status line) holds text.
    bool WaitForStatus(const std::string& text) const {
        return WaitFor(
            [&](const std::string&) {
                std::vector<std::string> rows = Rows();
                return !rows.empty() && rows.back().find(text) != std::string::npos;
            },
            "status '" + text + "'");
    }

    void Keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"send-keys", "-t", "view"};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_EQ(Tmux(args).exitCode, 0);
    }
    void Type(const std::string& text) const {
        EXPECT_EQ(Tmux({"send-keys", "-t", "view", "-l", text}).exitCode, 0);
    }
    void Resize(int cols, int rows) const {
        EXPECT_EQ(
            Tmux({"resize-window", "-t", "view", "-x", std::to_string(cols), "-y", std::to_string(rows)})
                .exitCode,
            0);
    }
    pid_t ProgramPid() const {
        WaitFor([&](const std::string&) { return FileExists(dir / "program.pid"); }, "program.pid");
        return static_cast<pid_t>(std::stol(ReadFileText(dir / "program.pid")));
    }

  private:
    const ScratchDir& dir;
    std::string socket;  // a server of its own, also after another one in the same folder
    static inline int count = 0;
};

// A help text packed into dir as NAME.HLZ.
std::string PackInto(const ScratchDir& dir, const std::string& text, const std::string& name,
                     uint16_t blockSize = 6000) {
    std::vector<uint8_t> packed;
    PackSettings settings;
    settings.blockSize = blockSize;
    EXPECT_TRUE(PackText(text, packed, settings).Ok());
    WriteFileBytes(dir / name, packed);
    return name;
}

std::string Manual() {
    return ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
}

// The corpus' grep manual when it is there, else the bundled manual.
std::string ContentsText() {
    const std::string grep = CorpusDir() + "/grep.txt";
    return FileExists(grep) ? ReadFileText(grep) : Manual();
}

// A chapter's heading as the viewer shows it: without its form feed, cut
// to the columns given.
std::string HeadingOf(HelpReader& reader, size_t index, size_t columns) {
    std::string text;
    EXPECT_TRUE(reader.ReadChapter(reader.Chapters()[index], text).Ok());
    std::string heading = text.substr(0, text.find('\r'));
    if (!heading.empty() && heading[0] == '\f') heading.erase(0, 1);
    return heading.substr(0, columns);
}

// Whether a screen captured with its attributes shows word (in any case)
// right after a graphic rendition sequence that holds 7, reverse video.
bool InReverseVideo(const std::string& screen, const std::string& word) {
    std::string folded = screen;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = folded.find(word); at != std::string::npos; at = folded.find(word, at + 1)) {
        if (at == 0 || screen[at - 1] != 'm') continue;
        const size_t start = screen.rfind("\x1b[", at);
        if (start == std::string::npos) continue;
        const std::string parameters = ";" + screen.substr(start + 2, at - 1 - (start + 2)) + ";";
        if (parameters.find(";7;") != std::string::npos) return true;
    }
    return false;
}

#define REQUIRE_TMUX()                           \
    if (!HaveTmux()) {                           \
        GTEST_SKIP() << "tmux is not installed"; \
    }

TEST(ViewerTerminalTest, ContentsThenAChapterThenTheNextAtBothSizes) {
    REQUIRE_TMUX();
    const std::string text = ContentsText();
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        ScratchDir dir;
        const std::string file = PackInto(dir, text, "HELP.HLZ");
        HelpReader reader;
        ASSERT_TRUE(reader.Open(dir / file).Ok());
        const std::vector<Chapter>& chapters = reader.Chapters();
        ASSERT_GT(chapters.size(), 4u);
        Terminal terminal(dir, cols, rows, {"view", file});
        // The contents: the first chapters by number and name, one a row.
        ASSERT_TRUE(terminal.WaitForText(" Contents"));
        std::vector<std::string> screen = terminal.Rows();
        ASSERT_EQ(screen.size(), static_cast<size_t>(rows));
        for (size_t i = 0; i < 4; ++i) {
            const Chapter& chapter = chapters[i];
            const std::string name = chapter.number == 0 ? "(preamble)" : chapter.name;
            EXPECT_NE(screen[i + 1].find(std::to_string(chapter.number) + "  " + name), std::string::npos)
                << screen[i + 1];
        }
        EXPECT_NE(screen.back().find("HELP.HLZ"), std::string::npos);
        // The second entry, opened.
        const size_t textWidth = cols == 200 ? 200 - 39 : 80;
        terminal.Keys({"Down", "Enter"});
        ASSERT_TRUE(terminal.WaitForText(HeadingOf(reader, 1, textWidth)));
        ASSERT_TRUE(
            terminal.WaitForStatus("#" + std::to_string(chapters[1].number) + " " + chapters[1].name));
        terminal.Keys({"n"});
        ASSERT_TRUE(
            terminal.WaitForStatus("#" + std::to_string(chapters[2].number) + " " + chapters[2].name));
        EXPECT_NE(terminal.Capture().find(HeadingOf(reader, 2, textWidth)), std::string::npos);
        if (cols == 200) {
            EXPECT_NE(terminal.Capture().find("\xE2\x94\x82"), std::string::npos)
                << "a rule between the panes";
        }
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// A word of the manual that first appears in a later chapter: the search
// from the first chapter goes there and shows the word in reverse video.
TEST(ViewerTerminalTest, SearchFindsAndHighlightsAWordOfALaterChapter) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    HelpReader reader;
    ASSERT_TRUE(reader.Open(dir / file).Ok());
    const std::vector<Chapter>& chapters = reader.Chapters();
    std::string seen, word;
    size_t found = 0;
    for (size_t i = 0; i < chapters.size() && word.empty(); ++i) {
        std::string chapterText;
        ASSERT_TRUE(reader.ReadChapter(chapters[i], chapterText).Ok());
        for (char& c : chapterText)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (i >= 3) {
            // The first word of eight letters or more that no earlier chapter holds.
            for (size_t at = 0; at < chapterText.size() && word.empty();) {
                size_t end = at;
                while (end < chapterText.size() && chapterText[end] >= 'a' && chapterText[end] <= 'z')
                    ++end;
                if (end - at >= 8 &&
                    (at == 0 || !std::isalpha(static_cast<unsigned char>(chapterText[at - 1]))) &&
                    seen.find(chapterText.substr(at, end - at)) == std::string::npos) {
                    word = chapterText.substr(at, end - at);
                    found = i;
                }
                at = end + 1;
            }
        }
        seen += chapterText;
    }
    ASSERT_FALSE(word.empty());
    Terminal terminal(dir, 80, 24, {"view", file, "#1"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 "));
    terminal.Type("/" + word);
    terminal.Keys({"Enter"});
    ASSERT_TRUE(
        terminal.WaitForStatus("#" + std::to_string(chapters[found].number) + " " + chapters[found].name));
    EXPECT_TRUE(terminal.WaitFor([&](const std::string& screen) { return InReverseVideo(screen, word); },
                                 "the word '" + word + "' in reverse video", true));
    terminal.Keys({"q"});
    ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
}

TEST(ViewerTerminalTest, AReferenceIsFollowedAndBackspaceGoesBack) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    Terminal terminal(dir, 80, 24, {"view", file, "Introduction"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 Introduction"));
    terminal.Keys({"Tab"});
    ASSERT_TRUE(terminal.WaitForStatus("Enter: go to TOMEPK"));
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.WaitForStatus("#2 TOMEPK"));
    EXPECT_EQ(terminal.Rows().front().rfind("TOMEPK  Packing a help text", 0), 0u) << terminal.Capture();
    terminal.Keys({"BSpace"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 Introduction"));
    EXPECT_EQ(terminal.Rows().front().rfind("Introduction  Manual of the help file tools", 0), 0u);
    terminal.Keys({"L"});
    ASSERT_TRUE(terminal.WaitForStatus("#2 TOMEPK"));
}

TEST(ViewerTerminalTest, HelpScreenAndResize) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    Terminal terminal(dir, 80, 24, {"view", file, "TOMEUN"});
    ASSERT_TRUE(terminal.WaitForStatus("#3 TOMEUN"));
    terminal.Keys({"h"});
    ASSERT_TRUE(terminal.WaitForText("Keys of tome view"));
    // Quitting and help come first; the status says what the keys do.
    EXPECT_NE(terminal.Capture().find("screens down"), std::string::npos);
    EXPECT_NE(terminal.Capture().find("q  Q  Ctrl-C"), std::string::npos) << terminal.Capture();
    EXPECT_NE(terminal.Rows().back().find("Space: more"), std::string::npos) << terminal.Rows().back();
    // Space scrolls, as the status says; long entries are wrapped, not cut.
    terminal.Keys({"Space"});
    ASSERT_TRUE(terminal.WaitForText("capital"));
    EXPECT_EQ(terminal.Capture().find("Keys of tome view"), std::string::npos) << "scrolled";
    terminal.Keys({"Escape"});
    ASSERT_TRUE(terminal.WaitForStatus("#3 TOMEUN"));
    // Wider: the contents appear beside the text, with the same chapter.
    terminal.Resize(200, 50);
    ASSERT_TRUE(terminal.WaitFor(
        [](const std::string& screen) {
            return screen.find(" Contents") != std::string::npos &&
                   screen.find("TOMEUN  Unpacking") != std::string::npos;
        },
        "the contents beside the text"));
    EXPECT_EQ(terminal.Rows().size(), 50u);
    EXPECT_NE(terminal.Rows().back().find("#3 TOMEUN"), std::string::npos);
    // Back to 80 columns: the text alone again.
    terminal.Resize(80, 24);
    ASSERT_TRUE(terminal.WaitFor(
        [](const std::string& screen) {
            return screen.find(" Contents") == std::string::npos && screen.rfind("TOMEUN  Unpacking", 0) == 0;
        },
        "the text alone"));
    terminal.Keys({"F1"});
    ASSERT_TRUE(terminal.WaitForText("Keys of tome view"));
    terminal.Keys({"q"});  // leaves the help
    ASSERT_TRUE(terminal.WaitForStatus("#3 TOMEUN"));
    terminal.Keys({"q"});
    ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
}

TEST(ViewerTerminalTest, ADamagedBlockShowsItsMessageAndTheViewerGoesOn) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ", 1024);
    HelpReader reader;
    ASSERT_TRUE(reader.Open(dir / file).Ok());
    // The block where chapter 5 begins, inverted.
    const Chapter chapter = reader.Chapters()[5];
    ASSERT_GT(chapter.firstBlock, reader.Info().indexLastBlock);
    Bytes packed = ReadFileBytes(dir / file);
    size_t at = 10 + 6 + 4 * reader.Info().blockCount;
    for (uint32_t b = 0; b < chapter.firstBlock; ++b)
        at += 2 + (packed[at] | packed[at + 1] << 8);
    const size_t length = packed[at] | packed[at + 1] << 8;
    for (size_t i = at + 2; i < at + 2 + length; ++i)
        packed[i] ^= 0xFF;
    WriteFileBytes(dir / file, packed);

    Terminal terminal(dir, 80, 24, {"view", file, "#1"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 Introduction"));
    terminal.Type("c#" + std::to_string(chapter.number));
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.WaitForStatus("Corrupt block " + std::to_string(chapter.firstBlock)));
    EXPECT_NE(terminal.Capture().find("This chapter cannot be shown"), std::string::npos);
    terminal.Keys({"g"});  // the viewer goes on
    terminal.Keys({"Home", "t"});
    ASSERT_TRUE(terminal.WaitForText(" Contents"));
    terminal.Keys({"Home", "Down", "Enter"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 Introduction"));
    terminal.Keys({"q"});
    ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
}

TEST(ViewerTerminalTest, TheTerminalIsRestoredAfterSignals) {
    REQUIRE_TMUX();
    const struct {
        int signal;
        const char* ending;
    } cases[] = {
        {SIGTERM, "program ended: rc=143 modes=restored"},
        {SIGHUP, "program ended: rc=129 modes=restored"},
        {SIGINT, "program ended: rc=130 modes=restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        ScratchDir dir;
        const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
        Terminal terminal(dir, 80, 24, {"view", file, "Formats"});
        ASSERT_TRUE(terminal.WaitForStatus("Formats"));
        const pid_t pid = terminal.ProgramPid();
        if (c.signal == SIGINT) {
            terminal.Keys({"C-c"});  // Ctrl-C from the keyboard
        } else {
            ASSERT_EQ(kill(pid, c.signal), 0);
        }
        ASSERT_TRUE(terminal.WaitForText(c.ending));
        // The viewer's screen is gone: the alternate screen was left.
        EXPECT_EQ(terminal.Capture().find("Formats"), std::string::npos) << terminal.Capture();
    }
}

// Code page 437 box drawing, stored as such, read back from tmux as the
// UTF-8 characters; unpack gives the stored bytes back unchanged.
TEST(ViewerTerminalTest, CodePage437BoxDrawingShowsInAUtf8Terminal) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string text =
        "\fBoxes  Box drawing\r\n"
        "\xC9\xCD\xCD\xCD\xCD\xBB  \xDA\xC4\xC4\xBF\r\n"
        "\xBA caf\x82 \xBA  \xB3\x81\x81\xB3\r\n"
        "\xC8\xCD\xCD\xCD\xCD\xBC  \xC0\xC4\xC4\xD9\r\n";
    const std::string file = PackInto(dir, text, "BOXES.HLZ");
    Terminal terminal(dir, 80, 24, {"view", file, "Boxes"});
    ASSERT_TRUE(terminal.WaitForStatus("#1 Boxes"));
    const std::vector<std::string> rows = terminal.Rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[1].rfind("\u2554\u2550\u2550\u2550\u2550\u2557  \u250C\u2500\u2500\u2510", 0), 0u)
        << rows[1];
    EXPECT_EQ(rows[2].rfind("\u2551 caf\u00E9 \u2551  \u2502\u00FC\u00FC\u2502", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("\u255A\u2550\u2550\u2550\u2550\u255D  \u2514\u2500\u2500\u2518", 0), 0u)
        << rows[3];
    terminal.Keys({"q"});
    ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));

    RunResult unpacked = RunProgram(TOME_PATH, {"unpack", dir / file, "-o", "-"});
    EXPECT_EQ(unpacked.exitCode, 0);
    EXPECT_EQ(unpacked.out, text);
}

// tome show on a terminal: the user's $PAGER through the shell, with the
// text on its standard input and no argument of ours; --no-pager prints
// straight; less -R when PAGER is not set.
TEST(ViewerTerminalTest, ShowRunsThePagerOnATerminal) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    {
        Terminal terminal(dir, 80, 24, {"show", file, "Introduction"},
                          {"PAGER=printf 'pager args=[%s] lines=' \"$*\"; wc -l"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0"));
        EXPECT_NE(terminal.Capture().find("pager args=[] lines=33"), std::string::npos) << terminal.Capture();
    }
    {
        Terminal terminal(dir, 80, 24, {"show", "--no-pager", file, "Writing"}, {"PAGER=sed s/^/paged:/"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0"));
        EXPECT_NE(terminal.Capture().find("Writing  How to write"), std::string::npos) << terminal.Capture();
        EXPECT_EQ(terminal.Capture().find("paged:"), std::string::npos);
    }
    {
        // No PAGER: less, which stays for a chapter longer than the screen.
        Terminal terminal(dir, 80, 24, {"show", file, "Messages"});
        ASSERT_TRUE(terminal.WaitFor(
            [&](const std::string&) {
                std::vector<std::string> rows = terminal.Rows();
                return !rows.empty() && rows.back() == ":";
            },
            "the prompt of less"));
        EXPECT_EQ(terminal.Capture().find("program ended"), std::string::npos);
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// A chapter far larger than the viewer keeps whole, after one of two lines:
// it opens, goes to its end and back, and the search finds its last line,
// at both sizes, with the line numbers right.
TEST(ViewerTerminalTest, ALargeChapterAtBothSizes) {
    REQUIRE_TMUX();
    std::string text =
        "\fSmall  Two lines\r\nthe first line\r\nthe second line\r\n\fHuge  A large chapter\r\n";
    constexpr int Lines = 40000;
    for (int l = 2; l < Lines; ++l)
        text += "Huge line " + std::to_string(l) + " of the large chapter, with some words\r\n";
    text += "the last line holds a zebraword\r\n";
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        ScratchDir dir;
        const std::string file = PackInto(dir, text, "HUGE.HLZ", 15 * 1024);
        Terminal terminal(dir, cols, rows, {"view", file, "Small"});
        ASSERT_TRUE(terminal.WaitForStatus("#1 Small"));
        terminal.Keys({"n"});
        const std::string total = "/" + std::to_string(Lines);
        const std::string shown = std::to_string(rows - 1);
        ASSERT_TRUE(terminal.WaitForStatus("lines 1-" + shown + total));
        terminal.Keys({"End"});
        ASSERT_TRUE(terminal.WaitForStatus("(end)"));
        EXPECT_NE(terminal.Capture().find("zebraword"), std::string::npos);
        EXPECT_NE(terminal.Rows().back().find("lines " + std::to_string(Lines - rows + 2) + "-" +
                                              std::to_string(Lines) + total),
                  std::string::npos)
            << terminal.Rows().back();
        terminal.Keys({"PPage"});
        ASSERT_TRUE(terminal.WaitForStatus("lines " + std::to_string(Lines - 2 * (rows - 1) + 1) + "-"));
        terminal.Keys({"g"});
        ASSERT_TRUE(terminal.WaitForStatus("lines 1-" + shown + total));
        terminal.Type("/zebraword");
        terminal.Keys({"Enter"});
        ASSERT_TRUE(terminal.WaitForStatus("(end)"));
        EXPECT_TRUE(
            terminal.WaitFor([](const std::string& screen) { return InReverseVideo(screen, "zebraword"); },
                             "the match in reverse video", true));
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// A word that the file holds once: repeating the search either way finds it
// again, around the start or the end, never "not found".
TEST(ViewerTerminalTest, ASearchWithOneMatchFindsItAgainEitherWay) {
    REQUIRE_TMUX();
    const std::string text =
        "\fOne  First\r\nnothing here\r\n\fTwo  Second\r\nthe only xylophone\r\n"
        "\fThree  Third\r\nnothing either\r\n";
    const struct {
        const char* search;  // the prompt, then the key that repeats
        const char* repeat;
        const char* message;
    } cases[] = {
        {"/", "n", "Search wrapped around the end"},
        {"/", "N", "Search wrapped around the start"},
        {"?", "n", "Search wrapped around the start"},
        {"?", "N", "Search wrapped around the end"},
    };
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.search) + " then " + c.repeat);
            ScratchDir dir;
            const std::string file = PackInto(dir, text, "ONE.HLZ");
            Terminal terminal(dir, cols, rows, {"view", file, "One"});
            ASSERT_TRUE(terminal.WaitForStatus("#1 One"));
            terminal.Type(std::string(c.search) + "xylophone");
            terminal.Keys({"Enter"});
            ASSERT_TRUE(terminal.WaitForStatus("#2 Two"));
            terminal.Keys({c.repeat});
            ASSERT_TRUE(terminal.WaitForStatus(c.message));
            EXPECT_EQ(terminal.Capture().find("not found"), std::string::npos);
            terminal.Keys({"q"});
            ASSERT_TRUE(terminal.WaitForText("program ended: rc=0"));
        }
    }
}

// The table of contents at the start: the keys its status line names work
// there; filtering starts with & and takes every letter.
TEST(ViewerTerminalTest, TheContentsTakeTheirCommands) {
    REQUIRE_TMUX();
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        ScratchDir dir;
        const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
        Terminal terminal(dir, cols, rows, {"view", file});
        ASSERT_TRUE(terminal.WaitForText(" Contents"));
        if (cols == 80) {
            ASSERT_TRUE(terminal.WaitForStatus("&: filter"));
        }
        terminal.Type("c#3");
        terminal.Keys({"Enter"});
        ASSERT_TRUE(terminal.WaitForStatus("#3 TOMEUN"));
        terminal.Keys({"t", "h"});
        ASSERT_TRUE(terminal.WaitForText("Keys of tome view"));
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitFor(
            [](const std::string& screen) { return screen.find("Keys of tome view") == std::string::npos; },
            "the help left"));
        terminal.Type("&tomep");
        ASSERT_TRUE(terminal.WaitForText(" Filter: tomep"));
        terminal.Keys({"Enter"});
        ASSERT_TRUE(terminal.WaitForStatus("#2 TOMEPK"));
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// Code page 437's pictures below 32 show as the glyphs they were; ESC keeps
// its caret form.
TEST(ViewerTerminalTest, CodePage437GlyphsBelow32) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string text =
        "\fGlyphs  Pictures\r\n\x10 next \x11 back \x04 \x07 item \x1b end \xC9\xCD\xBB\r\n";
    const std::string file = PackInto(dir, text, "GLYPHS.HLZ");
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        Terminal terminal(dir, cols, rows, {"view", file, "Glyphs"});
        ASSERT_TRUE(terminal.WaitForStatus("#1 Glyphs"));
        // At the left edge, or beside the contents.
        const std::string row = terminal.Rows()[1];
        const size_t at = row.find("\u25BA next \u25C4 back \u2666 \u2022 item ^[ end \u2554\u2550\u2557");
        EXPECT_TRUE(at == 0 || (cols == 200 && at != std::string::npos)) << row;
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0"));
    }
}

// 40 columns: the prompt scrolls and the status keeps the position; a
// terminal that cannot place the cursor gets a line and show's output.
TEST(ViewerTerminalTest, SmallAndDumbTerminals) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    {
        Terminal terminal(dir, 40, 10, {"view", file, "TOMEUN"});
        ASSERT_TRUE(terminal.WaitForStatus("#3"));
        EXPECT_NE(terminal.Rows().back().find("%"), std::string::npos) << terminal.Rows().back();
        terminal.Keys({"End"});
        ASSERT_TRUE(terminal.WaitForStatus("(end)"));
        terminal.Type("/a pattern far longer than these forty columns");
        ASSERT_TRUE(terminal.WaitForStatus("than these forty columns"));
        EXPECT_EQ(terminal.Rows().back().rfind("<", 0), 0u) << terminal.Rows().back();
        terminal.Keys({"Escape", "q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
    {
        // tmux sets TERM for the pane: the program is started through env.
        Terminal terminal(dir, 80, 40, {"TERM=dumb", "PAGER=cat", TOME_PATH, "view", file, "Writing"},
                          {"TOME=/usr/bin/env"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0"));
        const std::string screen = terminal.Capture();
        EXPECT_NE(screen.find("tome: The terminal (TERM=dumb) cannot place the cursor"), std::string::npos)
            << screen;
        EXPECT_NE(screen.find("Writing  How to write"), std::string::npos) << screen;
    }
}

// A search that runs long (made so with TOME_VIEW_SEARCH_DELAY) shows its
// progress; Esc and Ctrl-C stop it and the viewer goes on.
TEST(ViewerTerminalTest, ASearchRunsInTheBackgroundAndStops) {
    REQUIRE_TMUX();
    ScratchDir dir;
    std::string text = "\fLong  A long chapter\r\n";
    for (int l = 2; l <= 200; ++l)
        text += "line " + std::to_string(l) + "\r\n";
    const std::string file = PackInto(dir, text, "LONG.HLZ");
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        Terminal terminal(dir, cols, rows, {"view", file, "Long"}, {"TOME_VIEW_SEARCH_DELAY=100000"});
        ASSERT_TRUE(terminal.WaitForStatus("#1 Long"));
        for (const char* stop : {"Escape", "C-c"}) {
            SCOPED_TRACE(stop);
            terminal.Type("/no such words");
            terminal.Keys({"Enter"});
            ASSERT_TRUE(terminal.WaitForStatus("searching"));
            terminal.Keys({"j"});  // keys still work while it runs
            ASSERT_TRUE(terminal.WaitFor(
                [&](const std::string&) {
                    return terminal.Rows()[0].find("Long  A long chapter") == std::string::npos;
                },
                "a line down"));
            terminal.Keys({stop});
            ASSERT_TRUE(terminal.WaitForStatus("Search stopped"));
            terminal.Keys({"k"});
            ASSERT_TRUE(terminal.WaitFor(
                [&](const std::string&) {
                    return terminal.Rows()[0].find("Long  A long chapter") != std::string::npos;
                },
                "a line up"));
        }
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// The keys less readers reach for: counts, the position, line numbers,
// marks and the search history.
TEST(ViewerTerminalTest, TheKeysOfLessReaders) {
    REQUIRE_TMUX();
    std::string text = "\fLong  A long chapter\r\n";
    for (int l = 2; l <= 200; ++l)
        text += "line " + std::to_string(l) + (l == 150 ? " shows the usage" : "") + "\r\n";
    for (const auto& [cols, rows] : {std::pair(80, 24), std::pair(200, 50)}) {
        ScratchDir dir;
        const std::string file = PackInto(dir, text, "LONG.HLZ");
        Terminal terminal(dir, cols, rows, {"view", file, "Long"});
        ASSERT_TRUE(terminal.WaitForStatus("#1 Long"));
        terminal.Type("5j");
        ASSERT_TRUE(terminal.WaitForStatus("lines 6-"));
        terminal.Type("ma3G");
        ASSERT_TRUE(terminal.WaitForStatus("lines 3-"));
        terminal.Type("'a");
        ASSERT_TRUE(terminal.WaitForStatus("lines 6-"));
        terminal.Type("=");
        ASSERT_TRUE(terminal.WaitForStatus("bytes "));
        terminal.Type("g#");
        ASSERT_TRUE(terminal.WaitFor(
            [](const std::string& screen) {
                return screen.find("      1 Long  A long chapter") != std::string::npos;
            },
            "line numbers"));
        terminal.Type("/usage");
        terminal.Keys({"Enter"});
        terminal.Type("/");
        terminal.Keys({"Up"});
        ASSERT_TRUE(terminal.WaitForStatus("/usage"));
        terminal.Keys({"Escape", "g", "/", "C-r"});
        terminal.Type("line 1[4-5]0 sh");  // a regular expression
        ASSERT_TRUE(terminal.WaitForStatus("regex/line 1[4-5]0 sh"));
        terminal.Keys({"Enter"});
        ASSERT_TRUE(terminal.WaitForStatus("lines 150-"));
        EXPECT_TRUE(
            terminal.WaitFor([](const std::string& screen) { return InReverseVideo(screen, "line 150 sh"); },
                             "the whole match in reverse video", true));
        // &: only the lines that match (the prompt is back to plain text).
        terminal.Keys({"Escape", "&", "C-r"});
        terminal.Type("usage");
        terminal.Keys({"Enter"});
        ASSERT_TRUE(terminal.WaitForStatus("&usage"));
        EXPECT_EQ(terminal.Capture().find("line 149"), std::string::npos) << terminal.Capture();
        EXPECT_NE(terminal.Capture().find("line 150 shows the usage"), std::string::npos);
        terminal.Keys({"&", "Enter"});
        ASSERT_TRUE(terminal.WaitForText("line 151"));
        terminal.Keys({"q"});
        ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
    }
}

// v: the chapter in the editor as a read-only temporary file, removed
// after; |: the chapter into a command, then Enter back to the viewer.
TEST(ViewerTerminalTest, TheChapterGoesToAnEditorOrACommand) {
    REQUIRE_TMUX();
    ScratchDir dir;
    const std::string file = PackInto(dir, Manual(), "MANUAL.HLZ");
    HelpReader reader;
    ASSERT_TRUE(reader.Open(dir / file).Ok());
    std::string stored;
    ASSERT_TRUE(reader.ReadChapter(reader.Chapters()[7], stored).Ok());
    std::string expected = stored.substr(1);  // without the heading's form feed
    for (char& c : expected)
        if (c == '\r') c = '\n';
    Terminal terminal(
        dir, 80, 24, {"view", file, "Writing"},
        {"VISUAL=sh -c 'ls -l \"$1\" > mode.txt; cp \"$1\" copy.txt; echo \"$1\" > name.txt' sh",
         "TMPDIR=" + dir.path});
    ASSERT_TRUE(terminal.WaitForStatus("#7 Writing"));
    terminal.Keys({"v"});
    ASSERT_TRUE(terminal.WaitFor([&](const std::string&) { return FileExists(dir / "name.txt"); },
                                 "the editor's run"));
    ASSERT_TRUE(terminal.WaitForStatus("#7 Writing"));
    EXPECT_EQ(ReadFileText(dir / "copy.txt"), expected);
    EXPECT_EQ(ReadFileText(dir / "mode.txt").rfind("-r--------", 0), 0u) << ReadFileText(dir / "mode.txt");
    std::string name = ReadFileText(dir / "name.txt");
    name.pop_back();
    EXPECT_FALSE(FileExists(name)) << "the temporary file is removed";
    terminal.Type("|wc -l > lines.txt");
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.WaitForText("press Enter to return"));
    EXPECT_EQ(std::stoul(ReadFileText(dir / "lines.txt")), reader.Chapters()[7].lineCount);
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.WaitForStatus("#7 Writing"));
    terminal.Keys({"q"});
    ASSERT_TRUE(terminal.WaitForText("program ended: rc=0 modes=restored"));
}

}  // namespace
}  // namespace tome::test
