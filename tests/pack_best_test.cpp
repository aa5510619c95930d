// Files packed with the optimal parse (PackSettings::best, tome pack --best)
// are help files like any other: TOMEUN and the library expand them to the
// very text of the default file, at every block size, and they are never
// larger than TOMEPK's.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

std::vector<std::string> Texts() {
    std::vector<std::string> texts = {ReadFileText(SourceDir() + "/sample/MANUAL.TXT")};
    for (const std::string& path : CorpusFiles())
        texts.push_back(ReadFileText(path));
    return texts;
}

std::vector<uint8_t> Pack(const std::string& text, uint16_t blockSize, bool best) {
    PackSettings settings;
    settings.blockSize = blockSize;
    settings.best = best;
    std::vector<uint8_t> packed;
    Status status = PackText(text, packed, settings);
    EXPECT_TRUE(status.Ok()) << status.message;
    return packed;
}

TEST(PackBestTest, ExpandsToTheDefaultFilesTextAtEveryBlockSize) {
    for (const std::string& text : Texts()) {
        for (uint16_t units = 1; units <= 15; ++units) {
            const uint16_t blockSize = static_cast<uint16_t>(units * 1024);
            const std::vector<uint8_t> greedy = Pack(text, blockSize, false);
            const std::vector<uint8_t> best = Pack(text, blockSize, true);
            std::string fromGreedy, fromBest;
            ASSERT_TRUE(UnpackText(greedy, fromGreedy, {}).Ok());
            ASSERT_TRUE(UnpackText(best, fromBest, {}).Ok());
            EXPECT_EQ(fromBest, fromGreedy) << "block size " << blockSize;
            EXPECT_LE(best.size(), greedy.size()) << "block size " << blockSize;
            HelpReader reader;
            ASSERT_TRUE(reader.OpenBytes(best, "best").Ok());
            EXPECT_TRUE(reader.Check().Ok());
        }
    }
}

// The program itself on a --best file: the same text as from the default one.
TEST(PackBestTest, TomeunExpandsIt) {
    ScratchDir dir;
    const std::string text = Texts().back();
    WriteFileText(dir / "T.TXT", text);
    RunOptions options;
    options.cwd = dir.path;
    ASSERT_EQ(RunProgram(TomepkPath(), {"T.TXT"}, options).exitCode, 0);
    ASSERT_EQ(RunProgram(TomeunPath(), {"T.HLZ", "GREEDY.TXT"}, options).exitCode, 0);
    WriteFileBytes(dir / "T.HLZ", Pack(text, 6000, true));
    RunResult run = RunProgram(TomeunPath(), {"T.HLZ", "BEST.TXT"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFileBytes(dir / "BEST.TXT"), ReadFileBytes(dir / "GREEDY.TXT"));
}

TEST(PackBestTest, TomePackBest) {
    ScratchDir dir;
    WriteFileText(dir / "M.TXT", Texts().front());
    RunOptions options;
    options.cwd = dir.path;
    RunResult pack = RunProgram(TOME_PATH, {"pack", "--best", "M.TXT", "-o", "M.HLZ"}, options);
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    ASSERT_EQ(RunProgram(TOMEPK_PATH, {"M.TXT"}, options).exitCode, 0);  // writes M.HLZ over it
    const Bytes greedy = ReadFileBytes(dir / "M.HLZ");
    ASSERT_EQ(RunProgram(TOME_PATH, {"pack", "--best", "M.TXT", "-o", "B.HLZ"}, options).exitCode, 0);
    EXPECT_LT(ReadFileBytes(dir / "B.HLZ").size(), greedy.size());
    RunResult unpack = RunProgram(TOME_PATH, {"unpack", "B.HLZ", "-o", "-"}, options);
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    EXPECT_EQ(unpack.out, Texts().front());
}

// The corpus targets: at 6000-byte blocks at most 94.8 % of TOMEPK's bytes in
// all, at 15360 at most 94 %.
TEST(PackBestTest, CorpusIsSmallerByTheTarget) {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    for (const auto& [blockSize, limit] : {std::pair<uint16_t, double>{6000, 0.948}, {15360, 0.94}}) {
        size_t greedy = 0, best = 0;
        for (const std::string& path : CorpusFiles()) {
            const std::string text = ReadFileText(path);
            greedy += Pack(text, blockSize, false).size();
            best += Pack(text, blockSize, true).size();
        }
        EXPECT_LE(static_cast<double>(best), limit * static_cast<double>(greedy)) << blockSize;
    }
}

}  // namespace
}  // namespace tome::test
