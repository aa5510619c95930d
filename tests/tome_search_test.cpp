// tome search against grep: the same lines, counts and line numbers on every
// real help text for plain, -i, -w and -E patterns, the same context groups,
// and grep's exit codes; then what grep has no counterpart for: chapters,
// long lines cut by the format, chapter names.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

// The lines of a text as the user wrote them: the line reader's pieces,
// each piece of exactly 254 characters joined with the one after it.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    bool joining = false;
    for (const std::string& piece : ReadLines(text)) {
        if (joining) {
            lines.back() += piece;
        } else {
            lines.push_back(piece);
        }
        joining = piece.size() == 254;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

RunResult Grep(const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> args = {"LC_ALL=C", "grep", "-a"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return RunProgram("/usr/bin/env", args);
}

std::vector<uint64_t> GrepLineNumbers(const std::string& out) {
    std::vector<uint64_t> numbers;
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
        numbers.push_back(std::stoull(out.substr(at, out.find(':', at) - at)));
    return numbers;
}

struct Search {
    std::vector<std::string> flags;  // the same for grep and tome
    std::string pattern;
};

const Search Patterns[] = {
    {{"-F"}, "the"},
    {{"-F"}, "block size"},
    {{"-F"}, "a.b"},
    {{"-F"}, "--"},
    {{"-F"}, "(see"},
    {{"-F", "-i"}, "THE"},
    {{"-F", "-i"}, "Chapter"},
    {{"-F", "-w"}, "the"},
    {{"-F", "-w"}, "a"},
    {{"-F", "-w", "-i"}, "FILE"},
    {{"-E"}, "^[A-Z]"},
    {{"-E"}, "(file|line)s?$"},
    {{"-E"}, "[0-9]{3,}"},
    {{"-E"}, "^$"},
    {{"-E", "-i", "-w"}, "(sed|grep|ls)"},
    {{"-E", "-w"}, "[a-z]+ing"},
    {{"-F", "-x"}, ""},
    {{"-E", "-x", "-i"}, "[a-z ]+"},
    {{"-F", "-v"}, "e"},
    {{"-E", "-v", "-w"}, "the|a"},
    {{"-F"}, "no such words anywhere in the corpus"},
};

TEST(TomeSearchTest, AgreesWithGrepOnEveryCorpusText) {
    const std::vector<std::string> corpus = CorpusFiles();
    if (corpus.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    for (const std::string& path : corpus) {
        SCOPED_TRACE(path);
        ScratchDir dir;
        const std::string text = ReadFileText(path);
        const std::string packed = PackWithTomepk(dir, text);
        WriteFileText(dir / "lines.txt", Joined(TextLines(text)));
        for (const Search& search : Patterns) {
            SCOPED_TRACE(testing::PrintToString(search.flags) + " " + search.pattern);
            std::vector<std::string> grepFlags = search.flags;
            grepFlags.insert(grepFlags.end(), {"-n", "-e", search.pattern});
            RunResult grep = Grep(grepFlags, dir / "lines.txt");
            ASSERT_LE(grep.exitCode, 1) << grep.err;

            std::vector<std::string> args = {"search", "--json", "-n"};
            args.insert(args.end(), search.flags.begin(), search.flags.end());
            args.insert(args.end(), {"-e", search.pattern, packed});
            RunResult tome = Tome(args);
            EXPECT_EQ(tome.exitCode, grep.exitCode) << tome.err;
            const nlohmann::json document = nlohmann::json::parse(tome.out);
            std::vector<uint64_t> numbers;
            for (const auto& match : document["matches"])
                numbers.push_back(match["textLine"].get<uint64_t>());
            EXPECT_EQ(numbers, GrepLineNumbers(grep.out));

            // -c per chapter adds up to grep's count.
            grepFlags[grepFlags.size() - 3] = "-c";
            RunResult grepCount = Grep(grepFlags, dir / "lines.txt");
            args[1] = "-c";
            args[2] = "--no-filename";
            RunResult tomeCount = Tome(args);
            uint64_t total = 0;
            for (size_t at = 0; at < tomeCount.out.size(); at = tomeCount.out.find('\n', at) + 1) {
                const size_t end = tomeCount.out.find('\n', at);
                total += std::stoull(tomeCount.out.substr(tomeCount.out.rfind(':', end) + 1));
            }
            EXPECT_EQ(std::to_string(total) + "\n", grepCount.out);
        }
    }
}

// Context lines, groups and their separators as grep writes them, with
// the chapter's name in front of each line and line numbers of the text.
TEST(TomeSearchTest, ContextAsGrepWritesIt) {
    ScratchDir dir;
    std::string text = "Preamble match\r\n";
    for (int chapter = 1; chapter <= 4; ++chapter) {
        text += "\fChapter" + std::to_string(chapter) + "\r\n";
        for (int line = 1; line <= 6; ++line)
            text +=
                (line % 3 == chapter % 3 ? "a match here" : "plain line " + std::to_string(line)) + "\r\n";
    }
    const std::string packed = PackWithTomepk(dir, text);
    WriteFileText(dir / "lines.txt", Joined(TextLines(text)));
    for (const std::vector<std::string>& context :
         {std::vector<std::string>{"-A", "1"}, {"-B", "2"}, {"-C", "1"}, {"-C", "0"}, {"-A1", "-B3"}}) {
        SCOPED_TRACE(testing::PrintToString(context));
        std::vector<std::string> flags = context;
        flags.insert(flags.end(), {"-n", "match"});
        RunResult grep = Grep(flags, dir / "lines.txt");
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(packed);
        RunResult tome = Tome(args);
        ASSERT_EQ(tome.exitCode, 0) << tome.err;
        // Take the chapter name off each line: "NAME:12:" or "NAME-12-".
        std::string stripped;
        for (size_t at = 0; at < tome.out.size();) {
            const size_t end = tome.out.find('\n', at);
            std::string line = tome.out.substr(at, end - at);
            if (line != "--") line = line.substr(line.find_first_of(":-") + 1);
            stripped += line + "\n";
            at = end + 1;
        }
        EXPECT_EQ(stripped, grep.out);
    }
}

TEST(TomeSearchTest, ChaptersCutLinesAndExitCodes) {
    ScratchDir dir;
    // A line of 300 characters whose word "needle" the format cuts at 254.
    const std::string longLine = std::string(250, '.') + " needle " + std::string(42, '.');
    const std::string text = "intro\r\n\fAlpha one\r\nfirst needle\r\n" + longLine +
                             "\r\nafter\r\n\fBeta\r\nno match\r\n\fGamma\r\nNEEDLE twice needle\r\n";
    const std::string packed = PackWithTomepk(dir, text);
    const std::string other = PackWithTomepk(dir, "\fOther\r\nneedle\r\n", "OTHER");
    const struct {
        std::vector<std::string> args;  // the files follow
        std::string out;
        int exitCode;
        bool both = false;  // search both files
    } cases[] = {
        {{"needle"}, "Alpha:2:first needle\nAlpha:3:" + longLine + "\nGamma:2:NEEDLE twice needle\n", 0},
        {{"-n", "-i", "needle"},
         "Alpha:3:first needle\nAlpha:4:" + longLine + "\nGamma:9:NEEDLE twice needle\n",
         0},
        {{"-c", "-i", "needle"}, "Alpha:2\nGamma:1\n", 0},
        {{"-l", "needle"}, "Alpha\nGamma\n", 0},
        {{"-w", "NEEDLE"}, "Gamma:2:NEEDLE twice needle\n", 0},
        {{"-e", "intro", "-e", "after"}, "#0:1:intro\nAlpha:4:after\n", 0},
        {{"-E", "^(first|after)"}, "Alpha:2:first needle\nAlpha:4:after\n", 0},
        {{"--names", "-E", "^(Al|Ga)"}, "#1 Alpha\n#3 Gamma\n", 0},
        {{"haystack"}, "", 1},
        {{"-q", "needle"}, "", 0},
        {{"-q", "haystack"}, "", 1},
        {{"-l", "needle"}, "HELP.HLZ:Alpha\nHELP.HLZ:Gamma\nOTHER.HLZ:Other\n", 0, true},
        {{"-c", "--no-filename", "needle"}, "Alpha:2\nGamma:1\nOther:1\n", 0, true},
        {{"-H", "-c", "twice"}, "HELP.HLZ:Gamma:1\n", 0},
    };
    RunOptions options;
    options.cwd = dir.path;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("HELP.HLZ");
        if (c.both) args.push_back("OTHER.HLZ");
        RunResult run = Tome(args, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
    // A pattern that does not compile, and a missing file among good ones.
    RunResult bad = Tome({"search", "-E", "(unclosed", packed});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "tome: bad regular expression: missing closing parenthesis at offset 9\n");
    RunResult missing = Tome({"search", "-c", "needle", packed, dir / "NONE.HLZ", other});
    EXPECT_EQ(missing.exitCode, 2);  // trouble outweighs the match elsewhere, as in grep
    EXPECT_NE(missing.out.find(":Other:1\n"), std::string::npos);
    EXPECT_EQ(missing.err, "tome: Cannot open " + dir / "NONE.HLZ" + ": No such file or directory\n");
    // From standard input.
    RunOptions piped;
    piped.stdinText = ReadFileText(packed);
    EXPECT_EQ(Tome({"search", "-c", "needle", "-"}, piped).out, "Alpha:2\nGamma:1\n");
}

}  // namespace
}  // namespace tome::test
