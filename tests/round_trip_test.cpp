// Round trips through both built programs: real help texts with every kind
// of block size come back byte for byte, and synthetic texts at the edges of
// the line rules come back as those rules define.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// TOMEPK stores every line with a carriage return; TOMEUN reads those lines
// again and writes each with a carriage return and a line feed.
std::string ExpectedRoundTrip(const std::string& input) {
    std::string stored;
    for (const std::string& line : ReadLines(input))
        stored += line + "\r";
    std::string output;
    for (const std::string& line : ReadLines(stored))
        output += line + "\r\n";
    return output;
}

struct RoundTrip {
    int packExit = -1;
    int unpackExit = -1;
    std::string packScreen;
    std::string output;
    std::vector<std::string> filesLeft;
};

RoundTrip RunRoundTrip(const std::string& text, const std::vector<std::string>& switches) {
    ScratchDir dir;
    WriteFileText(dir / "HELP.TXT", text);
    RoundTrip result;
    RunOptions options;
    options.cwd = dir.path;
    std::vector<std::string> packArgs = {"HELP.TXT"};
    packArgs.insert(packArgs.end(), switches.begin(), switches.end());
    RunResult pack = RunProgram(TomepkPath(), packArgs, options);
    result.packExit = pack.exitCode;
    result.packScreen = pack.out;
    if (pack.exitCode != 0) return result;
    RunResult unpack = RunProgram(TomeunPath(), {"HELP.HLZ", "OUT.TXT"}, options);
    result.unpackExit = unpack.exitCode;
    result.output = ReadFileText(dir / "OUT.TXT");
    for (const char* name : {"HELP.HLC", "HELP.HLX", "HELP.HLP"}) {
        if (FileExists(dir / name)) result.filesLeft.push_back(name);
    }
    return result;
}

// The rules checked by hand on the edge cases, so that the reference above is
// not its own proof.
TEST(LineRulesTest, ReferenceMatchesHandWorkedCases) {
    const std::string x254(254, 'x'), x46(46, 'x');
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"", ""},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"one\rtwo\r", "one\r\ntwo\r\n"},
        // LF alone is an ordinary character; 300 characters come as 254 + 46,
        // and TOMEUN reads the 254-character piece's line end as an empty
        // line; the 26 that ends the text is dropped.
        {"a\nb\nc\r\n" + std::string(300, 'x') + "\r\nend\x1a",
         "a\nb\nc\r\n" + x254 + "\r\n\r\n" + x46 + "\r\nend\r\n"},
        // A line of exactly 254: both programs add an empty line after it.
        {x254 + "\r\nnext\r\n", x254 + "\r\n\r\n\r\nnext\r\n"},
        {std::string(253, 'y') + "\r\n", std::string(253, 'y') + "\r\n"},
        // An empty last line is lost; so is a lone 26 after the last line end.
        {"a\r\n\r\n", "a\r\n"},
        {"a\r\n\x1a", "a\r\n"},
        {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"\x0cIntro some\nwords\n", "\x0cIntro some\nwords\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpectedRoundTrip(c.input), c.output) << c.input;
}

TEST(RoundTripTest, LineRuleEdges) {
    const std::string texts[] = {
        "",
        "a\nb\nc\r\n" + std::string(300, 'x') + "\r\nend\x1a",
        std::string(254, 'x') + "\r\nnext\r\n",
        "one\rtwo\r",
        "a\r\n\r\n",
        "a\r\n\x1a",
        "\x0cIntro some\nwords\n\x0c\r\n\x0c \r\n\x0c" + std::string(25, 'N') + "\r\nlast line",
        std::string(5000, '\n'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        RoundTrip r = RunRoundTrip(text, {});
        ASSERT_EQ(r.packExit, 0) << r.packScreen;
        EXPECT_EQ(r.unpackExit, 0);
        EXPECT_EQ(r.output, ExpectedRoundTrip(text));
        EXPECT_TRUE(r.filesLeft.empty());
    }
}

// Every real help text with the default block size and with /1, /7 and /15
// (blocks larger than the old reader's fixed buffers), all at once.
TEST(RoundTripTest, RealHelpTextsWithEveryBlockSize) {
    std::vector<std::string> files = CorpusFiles();
    std::string manual = SourceDir() + "/sample/MANUAL.TXT";
    if (FileExists(manual)) files.push_back(manual);
    ASSERT_FALSE(files.empty()) << "no help texts in " << CorpusDir();

    const std::vector<std::vector<std::string>> settings = {{}, {"/1"}, {"/7"}, {"/15"}};
    struct Job {
        std::string file;
        std::vector<std::string> switches;
        std::string text;
        RoundTrip result;
    };
    std::vector<Job> jobs;
    for (const std::string& file : files) {
        std::string text = ReadFileText(file);
        for (const auto& s : settings)
            jobs.push_back({file, s, text, {}});
    }
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        threads.emplace_back([&job] { job.result = RunRoundTrip(job.text, job.switches); });
    }
    for (std::thread& t : threads)
        t.join();

    for (const Job& job : jobs) {
        SCOPED_TRACE(job.file + " " + (job.switches.empty() ? "default" : job.switches[0]));
        ASSERT_EQ(job.result.packExit, 0) << job.result.packScreen;
        EXPECT_EQ(job.result.unpackExit, 0);
        // The texts' lines end with CR LF; all but one (a 255-character
        // heading in coreutils.txt) are at most 253 characters long, so the
        // output is the input, that heading excepted.
        std::string expected = ExpectedRoundTrip(job.text);
        EXPECT_TRUE(job.result.output == expected) << "output differs";
        if (job.file.find("coreutils") == std::string::npos) {
            EXPECT_TRUE(expected == job.text);
        }
        EXPECT_TRUE(job.result.filesLeft.empty());
    }
}

}  // namespace
}  // namespace tome::test
