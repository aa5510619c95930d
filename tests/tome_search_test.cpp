// tome search against grep: the same lines, counts and line numbers on every
// real help text for plain, -i, -w and -E patterns (one that needs more
// backtracking than PCRE2 allows among them), for thousands of fixed strings
// and one of 60 KB, on generated texts whose long lines the format cuts; the
// same context groups, and grep's exit codes; then what grep has no
// counterpart for: chapters, long lines cut by the format, chapter names,
// damaged blocks, lines the matcher cannot decide.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>
#include <nlohmann/json.hpp>

#include "cli/fixed_strings.h"
#include "tests/container_fixtures.h"
#include "tests/tome_run.h"

namespace tome::test {
namespace {

// The lines of a text as the user wrote them: the line reader's pieces,
// each piece of exactly 254 characters joined with the one after it.
std::vector<std::string> TextLines(const std::string& text) {
    // A line of 300 characters arrives as pieces of 254 and 46 and is joined again. One of exactly
    // 254 is followed by an empty piece, which joining absorbs. The first piece is never joined,
    // so lines.back() always has a line to work on.
    std::vector<std::string> lines;
    bool joining = false;
    for (const std::string& piece : ReadLines(text)) {
        if (joining) {
            lines.back() += piece;
        } else {
            lines.push_back(piece);
        }
        // Tests the piece, not the line built so far, so a line of 508 characters goes on through
        // its second full piece as well.
        joining = piece.size() == 254;
    }
    return lines;
}

// Ends each line with a line feed alone. With CR LF, grep would take the carriage return as part
// of the line and patterns ending in $ would miss.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Goes through env to set LC_ALL=C for grep alone, which makes it match byte by byte. Without -a,
// grep may report only that a binary file matches instead of printing the lines.
RunResult Grep(const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> args = {"LC_ALL=C", "grep", "-a"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return RunProgram("/usr/bin/env", args);
}

// Takes the number before the first colon of each line: "12:some text" gives 12. Every line must
// end with a line feed, since the step to the next one is the position after it; empty output
// gives an empty list.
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
    // Backtracks past PCRE2's limit on ordinary lines that do not match.
    {{"-E"}, "^([a-z]+ ?)*$"},
    {{"-E", "-i"}, "^(([a-z]+) ?)*$"},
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

            // grep reads the text's own lines: a line the format cut is one.
            std::vector<std::string> args = {"search", "--json", "-n", "--numbering", "input"};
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
            // The names here hold neither ":" nor "-", so the first of these ends the name:
            // "Chapter1:3:a match here" becomes "3:a match here". The separator "--" has no name
            // in front and must stay whole.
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
        // Lines are numbered as unpack writes them: the cut line is three
        // there (254 characters, an empty line, the rest), numbered by its first.
        {{"-n", "-i", "needle"},
         "Alpha:3:first needle\nAlpha:4:" + longLine + "\nGamma:11:NEEDLE twice needle\n",
         0},
        {{"--numbering", "input", "-n", "-i", "needle"},
         "Alpha:3:first needle\nAlpha:4:" + longLine + "\nGamma:9:NEEDLE twice needle\n",
         0},
        {{"--numbering", "stored", "-n", "-i", "needle"},
         "Alpha:3:first needle\nAlpha:4:" + longLine + "\nGamma:10:NEEDLE twice needle\n",
         0},
        {{"--numbering", "stored", "after"}, "Alpha:5:after\n", 0},
        {{"--numbering", "input", "after"}, "Alpha:4:after\n", 0},
        {{"-c", "-i", "needle"}, "Alpha:2\nGamma:1\n", 0},
        {{"-l", "needle"}, "Alpha\nGamma\n", 0},
        {{"-w", "NEEDLE"}, "Gamma:2:NEEDLE twice needle\n", 0},
        {{"-e", "intro", "-e", "after"}, "#0:1:intro\nAlpha:6:after\n", 0},
        {{"-E", "^(first|after)"}, "Alpha:2:first needle\nAlpha:6:after\n", 0},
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

// The text packed by the library at a block size of its own, as dir/NAME.HLZ.
std::string PackedAt(const ScratchDir& dir, const std::string& text, uint16_t blockSize,
                     const std::string& name = "HELP") {
    std::vector<uint8_t> packed;
    PackSettings settings;
    settings.blockSize = blockSize;
    EXPECT_TRUE(PackText(text, packed, settings).Ok());
    WriteFileBytes(dir / (name + ".HLZ"), packed);
    return dir / (name + ".HLZ");
}

// tome's matching lines as grep -n's line numbers (of the text, as JSON
// gives them) and its count, with grep's verdicts on the joined lines.
void ExpectAsGrep(const std::vector<std::string>& flags, const std::string& packed,
                  const std::string& lines) {
    std::vector<std::string> grepFlags = flags;
    grepFlags.push_back("-n");
    RunResult grep = Grep(grepFlags, lines);
    ASSERT_LE(grep.exitCode, 1) << grep.err;
    // grep numbers the lines of its input, a line cut by the format once.
    std::vector<std::string> args = {"search", "--json", "--numbering", "input"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(packed);
    RunResult tome = Tome(args);
    ASSERT_EQ(tome.exitCode, grep.exitCode) << tome.err;
    EXPECT_EQ(tome.err, "");
    const nlohmann::json document = nlohmann::json::parse(tome.out);
    std::vector<uint64_t> numbers;
    for (const auto& match : document["matches"])
        numbers.push_back(match["textLine"].get<uint64_t>());
    EXPECT_EQ(numbers, GrepLineNumbers(grep.out));
    // -c takes the path that never looks at the lines in between.
    args[1] = "-c";
    args.insert(args.begin() + 2, "--no-filename");
    RunResult count = Tome(args);
    uint64_t total = 0;
    for (size_t at = 0; at < count.out.size(); at = count.out.find('\n', at) + 1) {
        const size_t end = count.out.find('\n', at);
        total += std::stoull(count.out.substr(count.out.rfind(':', end) + 1));
    }
    EXPECT_EQ(total, numbers.size());
}

// Thousands of fixed strings, from -e and from -f, and one of 60 KB, as
// grep -F finds them; -f reads a pattern a line, as grep does.
TEST(TomeSearchTest, ManyAndLongFixedStringsAsGrepFindsThem) {
    const std::vector<std::string> corpus = CorpusFiles();
    if (corpus.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    ScratchDir dir;
    std::string text = ReadFileText(corpus.front());
    // A line of 61,000 characters, stored in pieces of 254, that holds the
    // long string, and another that holds all of it but its last character.
    std::mt19937 random(7);
    std::string longString;
    while (longString.size() < 60000)
        longString += "word" + std::to_string(random() % 1000) + (random() % 3 == 0 ? "," : " ");
    text += "\fLong\r\n<" + longString + ">\r\n" + longString.substr(0, longString.size() - 1) + "\r\n";
    const std::string packed = PackWithTomepk(dir, text);
    WriteFileText(dir / "lines.txt", Joined(TextLines(text)));

    // Every distinct word of the text and as many that occur nowhere.
    std::set<std::string> words;
    for (size_t at = 0; at < text.size();) {
        const size_t start = text.find_first_not_of(" \t\r\n\f.,;:()'\"", at);
        if (start == std::string::npos) break;
        const size_t end = std::min(text.find_first_of(" \t\r\n\f.,;:()'\"", start), text.size());
        words.insert(text.substr(start, end - start));
        at = end;
    }
    for (int i = 0; words.size() < 20000; ++i)
        words.insert("zq" + std::to_string(i * 7919));
    std::string wordFile;
    for (const std::string& word : words)
        wordFile += word + "\n";
    WriteFileText(dir / "words", wordFile);
    WriteFileText(dir / "long", longString);
    WriteFileText(dir / "rare", "no such words anywhere\nzqzq\n");

    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {"-F", "-f", dir / "words"},
             {"-F", "-i", "-f", dir / "words"},
             {"-F", "-w", "-f", dir / "words"},
             {"-F", "-x", "-f", dir / "words"},
             {"-F", "-v", "-f", dir / "rare"},
             {"-F", "-f", dir / "long"},
             {"-F", "-i", "-f", dir / "long"},
             {"-F", "-f", dir / "rare", "-e", "sed"},
         }) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(flags.begin(), flags.end() - 1)));
        ExpectAsGrep(flags, packed, dir / "lines.txt");
    }
    // The same words on the command line; the long string as one argument.
    std::vector<std::string> args = {"search", "-c", "--no-filename"};
    for (const std::string& word : words)
        args.push_back("--regexp=" + word);  // a word may begin with "-"
    args.push_back(packed);
    RunResult many = Tome(args);
    EXPECT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(many.out, Tome({"search", "-c", "--no-filename", "-f", dir / "words", packed}).out);
    RunResult one = Tome({"search", "-c", longString, packed});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "Long:1\n");
    // An empty pattern file has no pattern: nothing matches, -v takes all.
    WriteFileText(dir / "none", "");
    EXPECT_EQ(Tome({"search", "-f", dir / "none", packed}).exitCode, 1);
    EXPECT_EQ(Tome({"search", "-E", "-f", dir / "none", packed}).exitCode, 1);
    ExpectAsGrep({"-F", "-v", "-f", dir / "none"}, packed, dir / "lines.txt");
    RunResult missing = Tome({"search", "-f", dir / "absent", packed});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "tome: -f: Cannot open " + dir / "absent" + ": No such file or directory\n");
}

// Generated texts whose lines the format cuts (lengths around 254 and its
// multiples) in blocks of 1 KB, so that lines and their pieces cross block
// ends: every way of matching gives grep's lines, the run of lines passed
// over without a look included.
TEST(TomeSearchTest, LinesCutByTheFormatMatchAsGrepFindsThem) {
    const std::vector<std::string> vocabulary = {"needle", "Needle", "needles", "x", "hay", "_needle", "ne"};
    const size_t lengths[] = {0, 1, 6, 40, 253, 254, 255, 500, 507, 508, 509, 762, 1100};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string text;
        for (int chapter = 0; chapter < 12; ++chapter) {
            if (chapter > 0 || seed % 2 == 0) text += "\fPart" + std::to_string(chapter) + "\r\n";
            for (int line = 0; line < 30; ++line) {
                const size_t length = lengths[random() % std::size(lengths)];
                std::string one;
                while (one.size() < length) {
                    one += random() % 4 == 0 ? vocabulary[random() % vocabulary.size()]
                                             : std::string(1, ".- a"[random() % 4]);
                }
                one.resize(length);
                text += one + "\r\n";
            }
        }
        ScratchDir dir;
        const std::string packed = PackedAt(dir, text, 1024);
        WriteFileText(dir / "lines.txt", Joined(TextLines(text)));
        for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
                 {"-F", "-e", "needle"},
                 {"-F", "-e", "ne"},
                 {"-F", "-i", "-e", "needle"},
                 {"-F", "-w", "-e", "needle"},
                 {"-F", "-w", "-i", "-e", "needle", "-e", "ne"},
                 {"-F", "-x", "-e", "x"},
                 {"-F", "-e", "hay", "-e", "needles", "-e", "a.a"},
                 {"-F", "-v", "-e", "needle"},
                 {"-E", "-e", "ne+dle.*x"},
             }) {
            SCOPED_TRACE(testing::PrintToString(flags));
            ExpectAsGrep(flags, packed, dir / "lines.txt");
        }
    }
}

// A line the matcher cannot decide (a back reference rules out the DFA
// matcher; the limit is made small so that the interpreter gives up at once)
// is named on standard error with the lines of the text; the lines around
// it are searched, and the exit code is 2 (-q: 0 once something matched).
TEST(TomeSearchTest, UndecidedLinesAreNamedAndTheSearchGoesOn) {
    ScratchDir dir;
    // 'b' is in the line, so that PCRE2 does not rule the line out at once.
    const std::string hard = std::string(30, 'a') + "xb";
    const std::string text = "\fOne\r\n" + hard + "\r\nneedle\r\n\fTwo\r\n" + hard + "\r\nmore needle\r\n";
    const std::string packed = PackWithTomepk(dir, text);
    const std::string pattern = "^(a|aa)*\\1b$|needle";
    const std::vector<std::string> environment = {"TOME_MATCH_LIMIT=1000", TOME_PATH, "search"};
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = environment;
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/env", all);
    };
    RunResult lines = run({"-E", pattern, packed});
    EXPECT_EQ(lines.exitCode, 2);
    EXPECT_EQ(lines.out, "One:3:needle\nTwo:3:more needle\n");
    EXPECT_EQ(lines.err,
              "tome: " + packed +
                  ": 2 lines could not be decided (match limit exceeded): lines 2 and 5 of the text\n");
    EXPECT_EQ(run({"-E", "-c", pattern, packed}).out, "One:1\nTwo:1\n");
    EXPECT_EQ(run({"-E", "-q", pattern, packed}).exitCode, 0);
    EXPECT_EQ(run({"-E", "-q", "^(a|aa)*\\1b$", packed}).exitCode, 2);
    // With PCRE2's own limits the same pattern is decided.
    RunResult decided = Tome({"search", "-E", "-c", pattern, packed});
    EXPECT_EQ(decided.exitCode, 0) << decided.err;
    EXPECT_EQ(decided.err, "");
}

// Damaged blocks in the text: each is named once, in the words of `tome
// test`; every line that lies in sound blocks is found with its number (in
// the chapter, and with -n in the text), the lines after a damaged block
// in its chapter too, numbered back from the chapter's end; the exit code
// is 2 although lines matched.
TEST(TomeSearchTest, DamagedBlocksAreNamedOnceAndTheRestIsSearched) {
    ScratchDir dir;
    std::string text;
    struct Needle {
        std::string line;      // as written without -n
        std::string textLine;  // as written with -n
        uint64_t start, end;   // its bytes in the stored text, carriage return included
    };
    std::vector<Needle> needles;
    uint64_t textLineNumber = 0;
    uint64_t stored = 0;  // the stored text's size so far: lines end in a carriage return alone
    for (int chapter = 1; chapter <= 12; ++chapter) {
        const std::string heading = "\fPart" + std::to_string(chapter);
        text += heading + "\r\n";
        stored += heading.size() + 1;
        ++textLineNumber;
        for (int line = 1; line <= 100; ++line) {
            ++textLineNumber;
            const std::string one =
                "line " + std::to_string(line) + (line % 5 == 0 ? " needle" : " of hay and straw");
            if (line % 5 == 0) {
                const std::string label = "Part" + std::to_string(chapter) + ":";
                needles.push_back({label + std::to_string(line + 1) + ":" + one,
                                   label + std::to_string(textLineNumber) + ":" + one, stored,
                                   stored + one.size() + 1});
            }
            text += one + "\r\n";
            stored += one.size() + 1;
        }
    }
    const uint16_t blockSize = 1024;
    const std::string clean = PackedAt(dir, text, blockSize, "CLEAN");
    Bytes bytes = ReadFileBytes(clean);
    const ParsedContainer container = ParseContainer(bytes);
    ASSERT_GT(container.blocks.size(), 20u);
    HelpReader reader;
    ASSERT_TRUE(reader.Open(clean).Ok());
    const uint64_t indexSize = reader.Info().indexSize;
    // Two blocks well inside the text, several chapters apart, and the
    // lines that touch them or begin the block after them.
    const std::vector<size_t> damaged = {8, 16};
    std::string expected, expectedNumbered;
    for (const Needle& needle : needles) {
        bool lost = false;
        for (size_t block : damaged) {
            const uint64_t first = block * blockSize - indexSize, next = (block + 1) * blockSize - indexSize;
            lost |= (needle.start < next && needle.end > first) || needle.start == next;
        }
        if (lost) continue;
        expected += needle.line + "\n";
        expectedNumbered += needle.textLine + "\n";
    }
    for (size_t block : damaged) {
        const size_t start = container.blocks[block].offset + LengthWordSize;
        std::fill(bytes.begin() + static_cast<long>(start),
                  bytes.begin() + static_cast<long>(start + container.blocks[block].data.size()), 0xFF);
    }
    WriteFileBytes(dir / "HELP.HLZ", bytes);
    const std::string packed = dir / "HELP.HLZ";
    RunResult test = Tome({"test", packed});
    ASSERT_EQ(test.exitCode, 1);

    RunResult run = Tome({"search", "needle", packed});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, expected);
    // One line per damaged block, the first in test's words.
    std::vector<std::string> messages;
    for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1)
        messages.push_back(run.err.substr(at, run.err.find('\n', at) - at));
    ASSERT_EQ(messages.size(), damaged.size()) << run.err;
    // test names every damaged block, in the same words.
    EXPECT_EQ(run.err, test.err);
    for (size_t i = 0; i < damaged.size(); ++i)
        EXPECT_NE(messages[i].find("Corrupt block " + std::to_string(damaged[i]) + " "), std::string::npos);
    // Every way of searching: the same lines, the same messages, exit code 2.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-n", "needle"}, expectedNumbered}, {{"-E", "needle$"}, expected},
        {{"-C", "0", "needle"}, ""},          {{"-c", "needle"}, ""},
        {{"--json", "needle"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(packed);
        RunResult one = Tome(args);
        EXPECT_EQ(one.exitCode, 2);
        EXPECT_EQ(one.err, run.err);
        if (!c.out.empty()) {
            EXPECT_EQ(one.out, c.out);
        }
    }
    // With -C 0 the lines are the same, in groups.
    std::string grouped;
    for (size_t at = 0; at < expected.size();) {
        const size_t end = expected.find('\n', at) + 1;
        if (at > 0) grouped += "--\n";
        grouped += expected.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(Tome({"search", "-C", "0", "needle", packed}).out, grouped);
    // -l reads a chapter only up to its first match, so it meets only the
    // damage before one; it names that, and the chapters after it.
    RunResult chapters = Tome({"search", "-l", "needle", packed});
    EXPECT_EQ(chapters.exitCode, 2);
    EXPECT_EQ(chapters.out,
              "Part1\nPart2\nPart3\nPart4\nPart5\nPart6\nPart7\nPart8\nPart9\nPart10\nPart11\nPart12\n");
}

// The automaton against a plain search of every place: each occurrence of
// each string, overlapping ones included, and the first one to end, over
// strings that are prefixes and suffixes of each other.
TEST(TomeSearchTest, FixedStringsFindEveryOccurrence) {
    std::mt19937 random(11);
    const std::string alphabet = "abAB\r.";
    auto randomText = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i)
            out += alphabet[random() % alphabet.size()];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const bool ignoreCase = round % 2 == 1;
        std::vector<std::string> strings;
        const size_t count = 1 + random() % (round % 3 == 0 ? 1 : 12);
        for (size_t i = 0; i < count; ++i)
            strings.push_back(randomText(1 + random() % 4));
        const std::string text = randomText(random() % 80);
        auto fold = [&](std::string s) {
            if (ignoreCase)
                std::transform(s.begin(), s.end(), s.begin(), [](char c) {
                    return c == 'A' ? 'a' : c == 'B' ? 'b' : c;
                });
            return s;
        };
        std::set<std::pair<size_t, size_t>> expected;
        size_t firstEnd = std::string::npos;
        for (const std::string& one : strings) {
            for (size_t at = 0; at + one.size() <= text.size(); ++at) {
                if (fold(text.substr(at, one.size())) != fold(one)) continue;
                expected.insert({at, one.size()});
                firstEnd = std::min(firstEnd, at + one.size());
            }
        }
        SCOPED_TRACE(testing::PrintToString(strings) + " in " + testing::PrintToString(text));
        const cli::FixedStrings fixed(strings, ignoreCase);
        std::set<std::pair<size_t, size_t>> found;
        fixed.ForEach(text, [&](size_t start, size_t length) {
            found.insert({start, length});
            return false;
        });
        EXPECT_EQ(found, expected);
        const size_t first = fixed.FindFirst(text);
        if (expected.empty()) {
            EXPECT_EQ(first, std::string::npos);
        } else {
            ASSERT_NE(first, std::string::npos);
            // An occurrence starts there, and it is one that ends first.
            bool endsFirst = false;
            for (const auto& [start, length] : expected)
                endsFirst |= start == first && start + length == firstEnd;
            EXPECT_TRUE(endsFirst) << first;
        }
    }
}

}  // namespace
}  // namespace tome::test
