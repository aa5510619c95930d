// The compressed help files of the real help texts are pinned by their
// SHA-256 digests: a faster codec or a parallel block loop must give the
// same bytes, and so must every thread count chosen through TOME_THREADS.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// The digest of a file, by the test support's SHA-256 (itself checked
// against the standard's known answers in golden_data_test).
std::string Sha256Of(const std::string& path) {
    return Sha256Hex(ReadFileBytes(path));
}

struct GoldenCase {
    const char* text;    // corpus file
    const char* hlz;     // the compressed help file it gives (name cut to 8 characters)
    const char* option;  // block-size switch, or "" for the default
    const char* sha256;
};

const GoldenCase goldenCases[] = {
    {"coreutils.txt", "coreutil.HLZ", "", "3b9f44f72a2ef88d00e665945d851a6c63408cb6e6d89daf6ddc41455e014cc0"},
    {"grep.txt", "grep.HLZ", "", "437efbb370f5d8cb1fa95422999c52aeeb6e03e94788d235a7a21578a38ac1b1"},
    {"sed.txt", "sed.HLZ", "", "4749a7f0d0012b8c369d349644022ea6a7bdb19b5a76fec2610378ab82302e82"},
    {"coreutils.txt", "coreutil.HLZ", "/1",
     "2cdc7bcb20ddc102b280b545c45d9c94129e0e5ab135012bc200f118ff576c8c"},
    {"grep.txt", "grep.HLZ", "/1", "5b5af57627197a779ce5d0feb996a87d37f8b02e6aa6b853ab2e1a19d626a05b"},
    {"sed.txt", "sed.HLZ", "/1", "2fa0b46fe382c78f45504d5fb51267d482ab1dad4b6f20e0cb86b49962185d54"},
    {"coreutils.txt", "coreutil.HLZ", "/15",
     "70dac3ef108cab8f94231e2113ddb1e384b7c56a75a2bdfcab2a7a28c167d001"},
    {"grep.txt", "grep.HLZ", "/15", "07adb141ced936ca06459619e2ede9b42c1152559ac820152ac77bba663b9e07"},
    {"sed.txt", "sed.HLZ", "/15", "5e371d405e47b041b94e4bd96dab185bd43295a8b55d51f3310b53cce24c8230"},
};

// Sets TOME_THREADS for the programs started while it lives (they inherit the
// environment), and restores the previous state afterwards.
struct ThreadsSetting {
    std::string saved;
    bool hadValue = false;
    explicit ThreadsSetting(const std::string& value) {
        if (const char* old = std::getenv("TOME_THREADS")) {
            saved = old;
            hadValue = true;
        }
        if (value.empty()) {
            unsetenv("TOME_THREADS");
        } else {
            setenv("TOME_THREADS", value.c_str(), 1);
        }
    }
    ~ThreadsSetting() {
        if (hadValue) {
            setenv("TOME_THREADS", saved.c_str(), 1);
        } else {
            unsetenv("TOME_THREADS");
        }
    }
};

struct Packed {
    RunResult run;
    std::string hlzPath;
};

Packed Pack(const ScratchDir& dir, const std::string& text, const std::string& hlz,
            const std::string& option) {
    std::filesystem::copy_file(CorpusDir() + "/" + text, dir / text,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir / text, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::vector<std::string> args{text};
    if (!option.empty()) args.push_back(option);
    RunOptions options;
    options.cwd = dir.path;
    return {RunProgram(TomepkPath(), args, options), dir / hlz};
}

TEST(GoldenDigest, CorpusTextsGiveThePinnedCompressedFiles) {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    ThreadsSetting threads("");  // the default: all hardware threads
    for (const GoldenCase& c : goldenCases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.option);
        ScratchDir dir;
        const Packed packed = Pack(dir, c.text, c.hlz, c.option);
        ASSERT_EQ(packed.run.exitCode, 0) << packed.run.out;
        EXPECT_EQ(Sha256Of(packed.hlzPath), c.sha256);
    }
}

// The same bytes and the same screen, progress marks included, with one
// thread, two, and all of them; and TOMEUN gives back the same text with each.
TEST(GoldenDigest, ThreadCountChangesNeitherFileNorScreen) {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    const std::string all = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<std::string> counts{"1", "2", all, ""};
    for (const char* option : {"", "/1"}) {
        SCOPED_TRACE(std::string("switch ") + option);
        std::string firstPackScreen, firstUnpackScreen, firstText;
        for (const std::string& count : counts) {
            SCOPED_TRACE("TOME_THREADS=" + count);
            ThreadsSetting threads(count);
            ScratchDir dir;
            const Packed packed = Pack(dir, "coreutils.txt", "coreutil.HLZ", option);
            ASSERT_EQ(packed.run.exitCode, 0) << packed.run.out;
            EXPECT_EQ(Sha256Of(packed.hlzPath),
                      option[0] == '\0' ? goldenCases[0].sha256 : goldenCases[3].sha256);

            RunOptions options;
            options.cwd = dir.path;
            const RunResult unpacked = RunProgram(TomeunPath(), {"coreutil.HLZ", "out.txt"}, options);
            ASSERT_EQ(unpacked.exitCode, 0) << unpacked.out;
            const std::string text = ReadFileText(dir / "out.txt");
            if (firstText.empty()) {
                firstPackScreen = packed.run.out;
                firstUnpackScreen = unpacked.out;
                firstText = text;
                continue;
            }
            EXPECT_EQ(packed.run.out, firstPackScreen);
            EXPECT_EQ(unpacked.out, firstUnpackScreen);
            EXPECT_TRUE(text == firstText);
        }
    }
}

}  // namespace
}  // namespace tome::test
