// Program tests of tome: the command line's conventions (help, version,
// usage errors, messages on standard error), the output of each read-only
// subcommand on small fixtures and on the real help texts, and `tome test`
// on sound and damaged files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reader/help_file.h"
#include "tests/test_support.h"
#include "tests/tome_run.h"

namespace tome::test {
namespace {

// Lines as TOMEPK stores them (at most 254 characters, CR LF or CR ends a
// line), joined again with CR LF: what every chapter shown in turn gives.
std::string StoredLinesWithCrLf(const std::string& text) {
    // One pass with one pending line: characters gather in line, and a line end or a full line
    // moves it to out with CR LF, so every line in the result ends the same way whatever ended it
    // in the input.
    std::string out, line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The test comes before the character is added, so the 255th character of a line triggers
        // the flush and then starts the next line: 300 characters give one line of 254 and one of
        // 46. A line feed with no CR before it is not a line end here and is kept as an ordinary
        // character.
        if (c == '\r' || line.size() == 254) {
            out += line + "\r\n";
            line.clear();
            if (c == '\r') {
                // Takes the line feed of a CR LF pair together with its CR, or it would become the
                // first character of the next line. The bounds test covers a CR that is the last
                // character of the text.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                continue;
            }
        }
        line += c;
    }
    // A last line without a line end gets one. A text that ended with a line end leaves nothing
    // pending, so no empty line is added, and an empty text gives an empty result.
    if (!line.empty()) out += line + "\r\n";
    return out;
}

// A form feed starts a chapter, whose name is the first word of its heading; what stands before
// the first form feed is the preamble, #0. The parts are chosen for the tests below: Beta and
// betamax share a prefix, chapter #3 has no name, and "Text" differs from "text" only in case.
// Changing any character here changes the line and byte counts pinned in the list, info, search
// and JSON tests.
const std::string Fixture =
    "Preamble line\r\n"
    "\fAlpha first chapter\r\nalpha text\r\nmore Text\r\n"
    "\fBeta\r\nbeta text\r\n"
    "\f\r\nno name here, but text\r\n"
    "\fbetamax\r\nlast\r\n";

// Help and version are answers, so they go to standard output with exit code 0. A wrong command
// line gives exit code 2, nothing on standard output and exactly one line on standard error.
TEST(TomeCliTest, HelpVersionAndUsageErrors) {
    RunResult help = Tome({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("show"), std::string::npos);
    EXPECT_NE(help.out.find("unpack"), std::string::npos);
    EXPECT_TRUE(help.err.empty());

    RunResult showHelp = Tome({"show", "--help"});
    EXPECT_EQ(showHelp.exitCode, 0);
    EXPECT_NE(showHelp.out.find("--crlf"), std::string::npos);

    RunResult version = Tome({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // rfind with position 0 can match only at the start, so this is a "begins with" test; the same
    // idiom is used for the message prefixes below.
    EXPECT_EQ(version.out.rfind("tome ", 0), 0u) << version.out;

    // Each wrong command line in one line, with the program's name.
    const struct {
        // Several rows turn on how words are read: a lone operand of search is the pattern, so
        // FILE is what is missing; -b 16 is a number out of range while -b x is no number; and -3
        // for -j counts as no number at all, not as one out of range.
        std::vector<std::string> args;
        // The whole line without its line feed. It is compared for equality, so a new subcommand
        // must also be added to the two messages that list the commands.
        const char* message;
    } usageErrors[] = {
        {{},
         "tome: no command given (list, show, search, view, test, info, pack, unpack, checksum, serve, "
         "html)"},
        {{"frob"},
         "tome: unknown command 'frob' (commands: list, show, search, view, test, info, pack, unpack, "
         "checksum, serve, html)"},
        {{"show"}, "tome: show: missing FILE"},
        {{"show", "X.HLZ"}, "tome: show: missing NAME"},
        {{"list", "--bogus", "X.HLZ"}, "tome: unknown option '--bogus' for list"},
        {{"pack", "X", "-b", "16"}, "tome: -b: out of range (1 to 15): 16"},
        {{"pack", "X", "-b", "0"}, "tome: -b: out of range (1 to 15): 0"},
        {{"pack", "X", "-b", "x"}, "tome: -b: not a number: x"},
        {{"unpack", "X", "-j", "-3"}, "tome: -j: not a number: -3"},
        {{"search", "-A", "two", "x", "X.HLZ"}, "tome: -A: not a number: two"},
        {{"search", "X.HLZ"}, "tome: search: missing FILE (- for standard input)"},
        {{"search"}, "tome: search: missing PATTERN"},
        {{"-V"}, "tome: unknown option '-V' (see tome --help)"},
        {{"-x", "list", "X.HLZ"}, "tome: unknown option '-x' (see tome --help)"},
        {{"pack", "-9", "X"}, "tome: unknown option '-9' for pack"},
        {{"search", "-C", "2", "-9", "X.HLZ"}, "tome: unknown option '-9' for search"},
        {{"pack", "-o", "a", "-o", "b", "X"}, "tome: pack: --output: given 2 times; give it once at most"},
    };
    for (const auto& c : usageErrors) {
        RunResult run = Tome(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, std::string(c.message) + "\n");
    }
}

// Trouble with a file, unlike a wrong command line, gives exit code 1, and the message is checked
// only for its prefix, for the words that name the cause and for being a single line.
TEST(TomeCliTest, FailuresGoToStandardErrorWithExitOne) {
    ScratchDir dir;
    WriteFileText(dir / "NOT.HLZ", "this is not a help file at all");
    const struct {
        std::vector<std::string> args;
        const char* words;
    } cases[] = {
        {{"list", dir / "MISSING.HLZ"}, "No such file"},
        {{"info", dir / "NOT.HLZ"}, "Not a compressed help file"},
        {{"show", dir.path, "x"}, "Is a directory"},
        {{"search", "x", dir / "NOT.HLZ"}, "wrong magic"},
    };
    for (const auto& c : cases) {
        RunResult run = Tome(c.args);
        // search has grep's codes: 1 is "no match", trouble is 2.
        EXPECT_EQ(run.exitCode, c.args[0] == "search" ? 2 : 1) << c.args[0];
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err.rfind("tome: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        // The first line feed must be the last character, which means exactly one line. For an
        // empty message both sides would be the largest size_t and agree, so it is the prefix
        // check above that catches a silent failure.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST(TomeCliTest, ListAndInfoOfAFixture) {
    ScratchDir dir;
    const std::string path = PackWithTomepk(dir, Fixture);
    RunResult list = Tome({"list", path});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // A line end counts as one byte in the bytes column, and the form feed counts too. Alpha is 20
    // + 1, 10 + 1 and 9 + 1, so 42; the preamble is 13 + 1, so 14. The five rows add up to the 111
    // of the summary.
    EXPECT_EQ(
        list.out,
        "number  name                    lines      bytes  blocks\n"
        "     0                              1         14  0-0\n"
        "     1  Alpha                       3         42  0-0\n"
        "     2  Beta                        2         16  0-0\n"
        "     3                              2         25  0-0\n"
        "     4  betamax                     2         14  0-0\n"
        "4 chapters and a preamble, 111 bytes of text, index of 5 records in block 0, 1 block in all\n");
    // The expanded size is the index plus the text: 5 records take 135 bytes, 27 each, and 135 +
    // 111 = 246. That is below the block size of 6000, so one block holds everything.
    RunResult info = Tome({"info", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The compressed size is read from the packed file and not pinned, so the expected size and
    // ratio follow whatever TOMEPK wrote; only the expanded size is a fixed number.
    const std::string size = std::to_string(ReadFileBytes(path).size());
    EXPECT_EQ(
        info.out,
        "block size:      6000 bytes\n"
        "blocks:          1 (last block 246 bytes)\n"
        "expanded size:   246 bytes (index 135, text 111)\n"
        "compressed size: " +
            size +
            " bytes\n"
            "ratio:           " +
            [&] {
                char r[32];
                // The 246 must stay equal to the expanded size printed above, and the rounding to
                // one decimal must match that of info.
                std::snprintf(r, sizeof r, "%.1f", 100.0 * std::stod(size) / 246);
                return std::string(r);
            }() +
            "% of the expanded size\n"
            "chapters:        4\n"
            "preamble:        yes (chapter #0)\n"
            "checksums:       none\n");
}

// Chapters come out in the order they were asked for, and one asked for twice is written twice.
// Line ends are a bare line feed unless --crlf is given.
TEST(TomeCliTest, ShowByNameNumberAndLineEnds) {
    ScratchDir dir;
    const std::string path = PackWithTomepk(dir, Fixture);
    const struct {
        // "beta" is also a prefix of betamax, yet it finds Beta: a whole name that differs only in
        // case goes before a prefix. "betam" fits no whole name and so finds betamax as its only
        // prefix match.
        std::vector<std::string> names;
        bool crlf;
        std::string out;
    } cases[] = {
        {{"Beta"}, false, "\fBeta\nbeta text\n"},
        {{"beta"}, false, "\fBeta\nbeta text\n"},  // no exact match; one without regard to case
        {{"betam"}, true, "\fbetamax\r\nlast\r\n"},
        {{"#3", "#0"}, false, "\f\nno name here, but text\nPreamble line\n"},
        {{"alpha", "alpha"},
         false,
         "\fAlpha first chapter\nalpha text\nmore Text\n"
         "\fAlpha first chapter\nalpha text\nmore Text\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"show", path};
        args.insert(args.end(), c.names.begin(), c.names.end());
        if (c.crlf) args.push_back("--crlf");
        RunResult run = Tome(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out) << c.names[0];
        EXPECT_TRUE(run.err.empty());
    }

    // "B" is a prefix of Beta and betamax: the candidates are named in one
    // line, after the chapters that were found are written.
    RunResult ambiguous = Tome({"show", path, "B", "Alpha"});
    // The ambiguous name stands first on the command line but does not keep Alpha from being
    // written; it only turns the exit code to 1.
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_EQ(ambiguous.out, "\fAlpha first chapter\nalpha text\nmore Text\n");
    EXPECT_EQ(ambiguous.err,
              "tome: " + path + ": Chapter name 'B' is ambiguous: it matches #2 Beta, #4 betamax\n");
    // The fixture's numbers end at #4, so #9 is a well-formed number without a chapter, and its
    // message differs from the one for an unknown name.
    RunResult missing = Tome({"show", path, "#9"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "tome: " + path + ": No chapter #9\n");
}

TEST(TomeCliTest, SearchLinesAndNames) {
    ScratchDir dir;
    const std::string path = PackWithTomepk(dir, Fixture);
    const struct {
        std::vector<std::string> args;  // before the file
        // Without -i, "text" misses "more Text", so Alpha gives one line there and two with -i.
        // With --names only the names are searched, and anywhere in them: "eta" is found inside
        // both Beta and betamax.
        std::string out;
        // As with grep, 0 means that something matched and 1 that nothing did; finding nothing is
        // no failure, so standard error must stay empty in both cases.
        int exitCode;
    } cases[] = {
        {{"text"}, "Alpha:2:alpha text\nBeta:2:beta text\n#3:2:no name here, but text\n", 0},
        {{"-i", "TEXT"},
         "Alpha:2:alpha text\nAlpha:3:more Text\nBeta:2:beta text\n#3:2:no name here, but text\n",
         0},
        {{"Preamble"}, "#0:1:Preamble line\n", 0},
        {{"absent"}, "", 1},
        {{"--names", "eta"}, "#2 Beta\n#4 betamax\n", 0},
        {{"--names", "-i", "ALPHA"}, "#1 Alpha\n", 0},
        {{"--names", "ALPHA"}, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path);
        RunResult run = Tome(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out) << c.args.back();
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// Several files: a header per file, a total for info, a failed file in the
// middle named and skipped; "-" reads standard input; one JSON document.
TEST(TomeCliTest, ManyFilesStandardInputAndJson) {
    ScratchDir dir;
    const std::string fixture = PackWithTomepk(dir, Fixture, "FIX");
    const std::string small = PackWithTomepk(dir, "\fOnly\r\nline\r\n", "SMALL");
    WriteFileText(dir / "BAD.HLZ", "plain words, not a compressed help file\r\n");
    RunOptions options;
    // The program runs in the scratch directory, so headers, messages and JSON carry the short
    // names given here and not the scratch path.
    options.cwd = dir.path;

    // The bad file stands between two sound ones, so the output shows both that the run goes on
    // after a failure and that the failed file leaves no header behind.
    RunResult list = Tome({"list", "FIX.HLZ", "BAD.HLZ", "SMALL.HLZ"}, options);
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.err, "tome: BAD.HLZ: Not a compressed help file (wrong magic)\n");
    EXPECT_EQ(list.out.rfind("FIX.HLZ:\nnumber  name", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("in all\n\nSMALL.HLZ:\nnumber  name"), std::string::npos) << list.out;
    // "Only" takes 1 + 4 + 1 bytes and "line" 4 + 1, so 11. The index has 2 records for one
    // chapter without a preamble, just as it has 5 for the fixture's four chapters.
    EXPECT_NE(list.out.find("1 chapter, 11 bytes of text, index of 2 records in block 0, 1 block in all\n"),
              std::string::npos);

    RunResult info = Tome({"info", "FIX.HLZ", "SMALL.HLZ"}, options);
    EXPECT_EQ(info.exitCode, 0);
    const size_t bytes = ReadFileBytes(fixture).size() + ReadFileBytes(small).size();
    // The expanded total is 246 for the fixture and 65 for the small file, whose two index records
    // of 27 bytes and 11 bytes of text make it up: 311 together.
    EXPECT_NE(info.out.find("\ntotal: 2 files, 2 blocks, " + std::to_string(bytes) +
                            " bytes compressed, 311 bytes "
                            "expanded, "),
              std::string::npos)
        << info.out;

    // Every read command takes the file from standard input.
    RunOptions piped = options;
    // These are the packed bytes, not text; a std::string carries them because it may hold zero
    // bytes.
    piped.stdinText = ReadFileText(fixture);
    // The expected outputs also pin smaller rules: list --names leaves out the preamble and the
    // nameless chapter, search -c gives a count per chapter, and info of a single file names no
    // file, so its output for "-" equals that for FIX.HLZ.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } fromStdin[] = {
        {{"list", "--names", "-"}, "Alpha\nBeta\nbetamax\n"},
        {{"show", "-", "Beta"}, "\fBeta\nbeta text\n"},
        {{"search", "-c", "text", "-"}, "Alpha:1\nBeta:1\n#3:1\n"},
        {{"test", "-"}, "standard input: " + StructureOnly + "\n"},
        {{"info", "-"}, Tome({"info", "FIX.HLZ"}, options).out},
    };
    for (const auto& c : fromStdin) {
        RunResult run = Tome(c.args, piped);
        EXPECT_EQ(run.exitCode, 0) << c.args[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }

    // Found chapters first, then every missing name, each in one line.
    RunResult show = Tome({"show", "FIX.HLZ", "nothing", "Beta", "#9"}, options);
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_EQ(show.out, "\fBeta\nbeta text\n");
    EXPECT_EQ(show.err, "tome: FIX.HLZ: No chapter named 'nothing'\ntome: FIX.HLZ: No chapter #9\n");

    using nlohmann::json;
    json listJson = json::parse(Tome({"list", "--json", "FIX.HLZ", "BAD.HLZ"}, options).out);
    ASSERT_EQ(listJson["files"].size(), 2u);
    EXPECT_EQ(listJson["files"][0]["file"], "FIX.HLZ");
    // The array holds the preamble as well, so there are five entries and index 1 is chapter 1,
    // Alpha. A text without a preamble would shift the indices by one.
    EXPECT_EQ(listJson["files"][0]["chapters"].size(), 5u);
    EXPECT_EQ(listJson["files"][0]["chapters"][1], json({{"number", 1},
                                                         {"name", "Alpha"},
                                                         {"lines", 3},
                                                         {"bytes", 42},
                                                         {"firstBlock", 0},
                                                         {"lastBlock", 0}}));
    // A file that cannot be read keeps its place in the array with an error in place of its
    // chapters, so entries still line up with the command line.
    EXPECT_EQ(listJson["files"][1],
              json({{"file", "BAD.HLZ"}, {"error", "Not a compressed help file (wrong magic)"}}));
    json infoJson = json::parse(Tome({"info", "--json", "FIX.HLZ", "SMALL.HLZ"}, options).out);
    EXPECT_EQ(infoJson["files"][0]["expandedSize"], 246);
    // Here the preamble is not counted, unlike in the chapters array of list, which has five
    // entries for the same file.
    EXPECT_EQ(infoJson["files"][0]["chapters"], 4);
    EXPECT_EQ(infoJson["total"]["files"], 2);
    EXPECT_EQ(infoJson["total"]["expandedSize"], 311);
    json testJson = json::parse(Tome({"test", "--json", "FIX.HLZ", "BAD.HLZ"}, options).out);
    EXPECT_EQ(testJson["ok"], false);
    EXPECT_EQ(testJson["files"][0], json({{"file", "FIX.HLZ"}, {"ok", true}, {"checksums", false}}));
    EXPECT_EQ(testJson["files"][1]["ok"], false);
    json searchJson = json::parse(Tome({"search", "--json", "-i", "TEXT", "FIX.HLZ"}, options).out);
    EXPECT_EQ(searchJson["matched"], true);
    // Two matches in Alpha, one in Beta and one in the nameless chapter; index 1 is therefore
    // Alpha's second match.
    ASSERT_EQ(searchJson["matches"].size(), 4u);
    EXPECT_EQ(searchJson["matches"][1], json({{"file", "FIX.HLZ"},
                                              {"chapter", {{"number", 1}, {"name", "Alpha"}}},
                                              {"line", 3},
                                              {"textLine", 4},
                                              {"text", "more Text"}}));
}

// Every chapter of every real help text, shown in order in one call, gives
// the stored text back; for texts without over-long lines that is the input.
TEST(TomeCliTest, ShowingEveryChapterGivesTheWholeText) {
    // Without corpus files the loop body never runs and the test passes without having checked
    // anything.
    for (const std::string& corpus : CorpusFiles()) {
        SCOPED_TRACE(corpus);
        ScratchDir dir;
        const std::string text = ReadFileText(corpus);
        const std::string path = PackWithTomepk(dir, text);
        HelpFile file;
        // The reader library supplies the chapter list, so the command's output is compared with
        // the index as the library reads it and not with another output of tome.
        ASSERT_TRUE(OpenHelpFile(file, path).Ok());
        std::vector<std::string> args = {"show", path, "--crlf"};
        // Chapters are asked for by number because a name may be empty or fit more than one
        // chapter.
        for (const Chapter& chapter : file.chapters)
            args.push_back("#" + std::to_string(chapter.number));
        RunResult run = Tome(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, StoredLinesWithCrLf(text));
        // The coreutils text has a line longer than 254 characters, which is split when stored, so
        // it can match only the split form above and not its own input.
        if (corpus.find("coreutils") == std::string::npos) {
            EXPECT_EQ(run.out, text);
        }

        // list --numbering stored agrees with the index, row for row.
        RunResult list = Tome({"list", "--numbering", "stored", path});
        ASSERT_EQ(list.exitCode, 0);
        size_t rows = 0;
        // Counts line feeds: at moves one past each one found, and the loop ends when find returns
        // npos, before at is stepped again.
        for (size_t at = 0; (at = list.out.find('\n', at)) != std::string::npos; ++at)
            ++rows;
        EXPECT_EQ(rows, file.chapters.size() + 2);  // heading row and summary
        for (const Chapter& chapter : file.chapters) {
            if (chapter.number == 0) continue;
            char row[128];
            // The format repeats the column widths of list, so a change there must be made here
            // too. The line feeds at both ends make the search match a whole row and not a part of
            // a longer one; the heading row supplies the one before the first chapter.
            std::snprintf(row, sizeof row, "\n%6u  %-20s  %7u  %9llu  %u-%u\n", chapter.number,
                          chapter.name.c_str(), chapter.lineCount,
                          static_cast<unsigned long long>(chapter.byteSize), chapter.firstBlock,
                          chapter.lastBlock);
            EXPECT_NE(list.out.find(row), std::string::npos) << row;
        }
    }
}

// list counts each chapter's lines as unpack writes them: the counts add up
// to the lines of the unpacked text, whatever the format did to its lines;
// with --numbering stored they are the index's, and a count that the index
// caps at 65535 is counted from the text.
TEST(TomeCliTest, ListCountsTheLinesOfTheUnpackedText) {
    // The longest line the format stores in one piece; one character more and it is split.
    const std::string line254(254, 'y');
    const struct {
        const char* what;
        std::string text;
        // In the 300 case the index counts One, 254 characters, 46 characters and end, so 4;
        // unpack writes an empty line after the full piece, so 5. An empty last line or a final ^Z
        // is counted by the index but not written by unpack, which gives 3 against 2.
        std::vector<uint64_t> unpacked, stored;  // per chapter, the preamble first when there is one
    } cases[] = {
        {"plain", "pre\r\n\fOne\r\na\r\n\fTwo\r\nb\r\n", {1, 2, 2}, {1, 2, 2}},
        {"a line of 300", "\fOne\r\n" + std::string(300, 'x') + "\r\nend\r\n", {5}, {4}},
        {"a line of 254 inside", "\fOne\r\n" + line254 + "\r\nend\r\n\fTwo\r\nb\r\n", {5, 2}, {4, 2}},
        {"a line of 254 at the end", "\fOne\r\n" + line254 + "\r\n", {3}, {3}},
        {"an empty last line", "\fOne\r\na\r\n\r\n", {2}, {3}},
        {"a final ^Z", "\fOne\r\na\r\n\x1a\r\n", {2}, {3}},
        // 254 stored characters, the first a line feed that unpack takes into the
        // line end before it: 253 come back, with no empty line after them.
        {"a line feed after a line end", "\fOne\r\n\n" + std::string(253, 'z') + "\r\nend\r\n", {4}, {4}},
        {"a chapter past the index's limit",
         "\fBig\r\n" +
             [] {
                 std::string lines;
                 // With the heading this makes 70001 lines, more than the 65535 the index can
                 // hold, so both numberings must arrive at the count from the text.
                 for (int i = 0; i < 70000; ++i)
                     lines += "l\r\n";
                 return lines;
             }() +
             "\fSmall\r\nx\r\n",
         {70001, 2},
         {70001, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = PackWithTomepk(dir, c.text);
        for (const bool stored : {false, true}) {
            std::vector<std::string> args = {"list", "--json", path};
            // The option goes right after the command word, ahead of --json and the path.
            if (stored) args.insert(args.begin() + 1, {"--numbering", "stored"});
            RunResult list = Tome(args);
            ASSERT_EQ(list.exitCode, 0) << list.err;
            std::vector<uint64_t> counts;
            const nlohmann::json document = nlohmann::json::parse(list.out);
            for (const auto& chapter : document["files"][0]["chapters"])
                counts.push_back(chapter["lines"].get<uint64_t>());
            EXPECT_EQ(counts, stored ? c.stored : c.unpacked) << (stored ? "stored" : "unpacked");
        }
        RunResult unpacked = Tome({"unpack", "-c", path});
        const uint64_t lines =
            static_cast<uint64_t>(std::count(unpacked.out.begin(), unpacked.out.end(), '\n'));
        uint64_t sum = 0;
        for (uint64_t count : c.unpacked)
            sum += count;
        // Checks the table itself against what unpack really writes: the expected counts must add
        // up to the line feeds in its output. Only the unpacked counts can, so this stands outside
        // the loop over the two numberings.
        EXPECT_EQ(sum, lines);
    }
}

// First every sound file in one call, with the results in the order of the command line; then a
// mix in which each damaged or absent file must be named while the sound one still passes.
TEST(TomeCliTest, TestPassesSoundFilesAndNamesTheFirstFault) {
    ScratchDir dir;
    std::vector<std::string> paths;
    for (const std::string& corpus : CorpusFiles()) {
        std::string name = corpus.substr(corpus.rfind('/') + 1);
        // Cuts at the first dot or after eight characters, whichever comes first. A name without a
        // dot makes find return npos, and min then picks the 8.
        name = name.substr(0, std::min<size_t>(name.find('.'), 8));  // as TOMEPK names it
        paths.push_back(PackWithTomepk(dir, ReadFileText(corpus), name));
    }
    paths.push_back(PackWithTomepk(dir, Fixture, "FIXTURE"));
    // An empty text is a valid input: its packed file must pass the test like any other.
    paths.push_back(PackWithTomepk(dir, "", "EMPTY"));
    std::vector<std::string> args = {"test"};
    args.insert(args.end(), paths.begin(), paths.end());
    RunResult sound = Tome(args);
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    std::string expected;
    for (const std::string& path : paths)
        expected += path + ": " + StructureOnly + "\n";
    EXPECT_EQ(sound.out, expected);
    EXPECT_TRUE(sound.err.empty());

    // One damaged file among sound ones: the others still pass.
    Bytes bad = ReadFileBytes(paths.back());
    // The last path is that of EMPTY, so the cut file is a packed empty text without its final
    // byte; even there the loss of one byte must be noticed.
    bad.pop_back();
    WriteFileBytes(dir / "CUT.HLZ", bad);
    Bytes flipped = ReadFileBytes(dir / "FIXTURE.HLZ");
    // One bit is changed ten bytes before the end of the file. The fault it causes is not pinned:
    // below, only the file's name is looked for.
    flipped[flipped.size() - 10] ^= 0x40;
    WriteFileBytes(dir / "FLIP.HLZ", flipped);
    RunResult mixed =
        Tome({"test", dir / "FIXTURE.HLZ", dir / "CUT.HLZ", dir / "FLIP.HLZ", dir / "NONE.HLZ"});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.out, dir / "FIXTURE.HLZ" + ": " + StructureOnly + "\n");
    const std::vector<std::string> faults = {dir / "CUT.HLZ: File is truncated in block 0",
                                             dir / "FLIP.HLZ: ", "Cannot open " + dir / "NONE.HLZ"};
    size_t at = 0;
    for (const std::string& fault : faults) {
        // Each search starts where the last message was found, so the faults must appear in
        // command-line order. If one is missing, at becomes npos and the searches after it fail as
        // well.
        at = mixed.err.find("tome: " + fault, at);
        EXPECT_NE(at, std::string::npos) << fault << "\n" << mixed.err;
    }
}

// tome pack and TOMEPK, tome unpack and TOMEUN: the same bytes for every real
// help text at several block sizes, through files and through the streams.
TEST(TomePackTest, SameBytesAsTomepkAndTomeun) {
    for (const std::string& corpus : CorpusFiles()) {
        const std::string text = ReadFileText(corpus);
        // The empty string stands for the default block size: neither program is given an option
        // then. The others go to TOMEPK as /1, /7 and /15 and to tome pack as -b.
        for (const char* units : {"", "1", "7", "15"}) {
            SCOPED_TRACE(corpus + " /" + units);
            ScratchDir dir;
            WriteFileText(dir / "HELP.TXT", text);
            RunOptions options;
            options.cwd = dir.path;
            std::vector<std::string> tomepkArgs = {"HELP.TXT"},
                                     packArgs = {"pack", "HELP.TXT", "-o", "OWN.HLZ"};
            if (*units != 0) {
                tomepkArgs.push_back(std::string("/") + units);
                packArgs.insert(packArgs.end(), {"-b", units});
            }
            // TOMEPK derives HELP.HLZ from the input's name, so tome pack is told to write
            // OWN.HLZ; otherwise one output would replace the other.
            ASSERT_EQ(RunProgram(TomepkPath(), tomepkArgs, options).exitCode, 0);
            RunResult pack = Tome(packArgs, options);
            ASSERT_EQ(pack.exitCode, 0) << pack.err;
            EXPECT_TRUE(pack.out.empty());
            const Bytes reference = ReadFileBytes(dir / "HELP.HLZ");
            EXPECT_EQ(ReadFileBytes(dir / "OWN.HLZ"), reference);

            ASSERT_EQ(RunProgram(TomeunPath(), {"HELP.HLZ", "REF.TXT"}, options).exitCode, 0);
            RunResult unpack = Tome({"unpack", "OWN.HLZ", "-o", "OWN.TXT"}, options);
            ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
            EXPECT_EQ(ReadFileBytes(dir / "OWN.TXT"), ReadFileBytes(dir / "REF.TXT"));

            // Nothing else is left beside the input.
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path))
                names.push_back(entry.path().filename().string());
            // A directory is listed in no particular order, so the names are sorted before they
            // are compared.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names,
                      (std::vector<std::string>{"HELP.HLZ", "HELP.TXT", "OWN.HLZ", "OWN.TXT", "REF.TXT"}));

            // The streams are tried at the default block size only. pack with "-" as input writes
            // to standard output without -o, and unpack is given "-o -" explicitly.
            if (*units == 0) {
                RunOptions piped = options;
                piped.stdinText = text;
                RunResult streamPack = Tome({"pack", "-"}, piped);
                ASSERT_EQ(streamPack.exitCode, 0) << streamPack.err;
                EXPECT_EQ(ToBytes(streamPack.out), reference);
                piped.stdinText = std::string(reference.begin(), reference.end());
                RunResult streamUnpack = Tome({"unpack", "-", "-o", "-"}, piped);
                ASSERT_EQ(streamUnpack.exitCode, 0) << streamUnpack.err;
                EXPECT_EQ(ToBytes(streamUnpack.out), ReadFileBytes(dir / "REF.TXT"));
            }
        }
    }
}

// With --lf a text whose lines end with a line feed packs to the bytes of
// the same text with CR LF, and unpacks to itself.
TEST(TomePackTest, LineFeedTextsRoundTrip) {
    // The small texts cover an empty input, chapters with an empty line and no final line end, and
    // a mix of both line ends.
    std::vector<std::string> texts = {"", "one\ntwo\n", "\fIntro x\nbody\n\n\fNext\nlast line without end",
                                      "mixed\r\nends\nhere\r\n"};
    for (const std::string& corpus : CorpusFiles()) {
        if (corpus.find("coreutils") != std::string::npos) continue;  // has a line longer than 254
        std::string text = ReadFileText(corpus);
        std::erase(text, '\r');
        texts.push_back(text);
    }
    for (const std::string& lfText : texts) {
        SCOPED_TRACE(lfText.substr(0, 30));
        std::string crlfText;
        for (size_t i = 0; i < lfText.size(); ++i) {
            // A CR is added only before a line feed that lacks one, so in the mixed text "ends"
            // gains a CR while "mixed" and "here" keep the one they have.
            if (lfText[i] == '\n' && (i == 0 || lfText[i - 1] != '\r')) crlfText += '\r';
            crlfText += lfText[i];
        }
        ScratchDir dir;
        WriteFileText(dir / "LF.TXT", lfText);
        WriteFileText(dir / "CRLF.TXT", crlfText);
        RunOptions options;
        options.cwd = dir.path;
        ASSERT_EQ(Tome({"pack", "--lf", "LF.TXT"}, options).exitCode, 0);
        ASSERT_EQ(Tome({"pack", "CRLF.TXT"}, options).exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir / "LF.HLZ"), ReadFileBytes(dir / "CRLF.HLZ"));
        RunResult unpack = Tome({"unpack", "--lf", "LF.HLZ", "-o", "-"}, options);
        ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
        std::string expected = lfText;
        // What unpack --lf should give: no CR at all, and a line feed after the last line even if
        // the input had none. An empty text stays empty.
        std::erase(expected, '\r');
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        EXPECT_EQ(unpack.out, expected);
    }
}

TEST(TomePackTest, NeverWritesOverTheInputAndLeavesNoPartialOutput) {
    ScratchDir dir;
    const std::string text = "\fA\r\ntext\r\n";
    WriteFileText(dir / "IN.TXT", text);
    RunOptions options;
    options.cwd = dir.path;
    ASSERT_EQ(Tome({"pack", "IN.TXT"}, options).exitCode, 0);  // writes IN.HLZ
    const Bytes packed = ReadFileBytes(dir / "IN.HLZ");
    // A second name for the same file: comparing the path strings of input and output would not
    // notice it, so the refusal must rest on the identity of the file.
    std::filesystem::create_hard_link(dir / "IN.TXT", dir / "LINK.TXT");
    const struct {
        std::vector<std::string> args;
        const char* words;
    } cases[] = {
        {{"pack", "IN.TXT", "-o", "IN.TXT"}, "is the input file"},
        {{"pack", "IN.TXT", "-o", "./LINK.TXT"}, "is the input file"},
        {{"unpack", "IN.HLZ", "-o", "IN.HLZ"}, "is the input file"},
        {{"pack", "MISSING.TXT"}, "Cannot open MISSING.TXT"},
        {{"pack", "."}, "Is a directory"},
        {{"unpack", "IN.TXT", "-o", "BAD.OUT"}, "IN.TXT: "},
    };
    for (const auto& c : cases) {
        RunResult run = Tome(c.args, options);
        EXPECT_EQ(run.exitCode, 1) << c.args[1];
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // Checked after all the refused runs together: an output opened for writing before the check
    // would have emptied the input by now.
    EXPECT_EQ(ReadFileText(dir / "IN.TXT"), text);
    EXPECT_EQ(ReadFileBytes(dir / "IN.HLZ"), packed);
    // The input is opened and refused as no compressed file, and that must leave no output file
    // behind, not even an empty one.
    EXPECT_FALSE(FileExists(dir / "BAD.OUT"));

    // A damaged file: the reader's diagnosis, the one every command gives, and
    // the old output stays as it was.
    Bytes damaged = packed;
    // One byte short is enough for the reader to report the block as truncated, so unpack fails
    // although OLD.TXT could be written.
    damaged.resize(damaged.size() - 1);
    WriteFileBytes(dir / "CUT.HLZ", damaged);
    WriteFileText(dir / "OLD.TXT", "keep me");
    RunResult cut = Tome({"unpack", "CUT.HLZ", "-o", "OLD.TXT"}, options);
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, "tome: CUT.HLZ: File is truncated in block 0\n");
    // test and unpack must give the very same line for the same damage, file name included.
    EXPECT_EQ(Tome({"test", "CUT.HLZ"}, options).err, cut.err);
    EXPECT_EQ(ReadFileText(dir / "OLD.TXT"), "keep me");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path))
        ++entries;
    // Counting all entries also catches a leftover temporary file under whatever name.
    EXPECT_EQ(entries, 5u);  // IN.TXT, IN.HLZ, LINK.TXT, CUT.HLZ, OLD.TXT
}

TEST(TomeDocsTest, ManualPagesFormatCleanlyAndInstall) {
    // The shell returns a code other than 0 when it finds no groff. The skip ends the whole test,
    // so the install check below does not run either.
    if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"TOMEPK.1", "TOMEUN.1", "tome.1"}) {
        RunResult run =
            RunProgram("/bin/sh", {"-c", std::string("groff -man -ww -z ") + TOME_MAN_DIR + "/" + page});
        EXPECT_EQ(run.exitCode, 0) << page;
        // groff can warn and still exit with 0, so the silence of standard error is what shows a
        // clean page; -ww turns on all warnings and -z drops the formatted text.
        EXPECT_TRUE(run.err.empty()) << page << ": " << run.err;
    }
    ScratchDir prefix;
    // Installs from the build directory into a scratch prefix, so nothing outside it is touched.
    // Only standard output is dropped; an error still reaches install.err for the message below.
    RunResult install = RunProgram("/bin/sh", {"-c", std::string("cmake --install ") + TOME_BINARY_DIR +
                                                         " --prefix " + prefix.path + " >/dev/null"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    for (const char* file :
         {"bin/TOMEPK", "bin/TOMEUN", "bin/tome", "share/man/man1/TOMEPK.1", "share/man/man1/TOMEUN.1",
          "share/man/man1/tome.1", "share/bash-completion/completions/tome"}) {
        EXPECT_TRUE(FileExists(prefix / file)) << file;
    }
}

}  // namespace
}  // namespace tome::test
