// tome writes its result beside the output under a temporary name and puts
// it in place in one rename. The temporary name must itself be a valid name:
// an output name that is valid (up to 255 bytes) must work whatever its
// length, and leave nothing else behind.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

std::set<std::string> NamesIn(const ScratchDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(TomeOutputNamesTest, LongestValidOutputNamesWork) {
    ScratchDir dir;
    const std::string text = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
    WriteFileText(dir / "MANUAL.TXT", text);
    RunOptions options;
    options.cwd = dir.path;
    ASSERT_EQ(RunProgram(TOME_PATH, {"pack", "MANUAL.TXT", "-o", "plain.HLZ"}, options).exitCode, 0);
    ASSERT_EQ(RunProgram(TOME_PATH, {"unpack", "plain.HLZ", "-o", "plain.TXT"}, options).exitCode, 0);
    const Bytes packed = ReadFileBytes(dir / "plain.HLZ");
    const Bytes unpacked = ReadFileBytes(dir / "plain.TXT");
    for (size_t length : {248, 249, 250, 254, 255}) {
        SCOPED_TRACE(length);
        const std::string packedName(length, 'p');
        const std::string textName(length, 't');
        RunResult pack = RunProgram(TOME_PATH, {"pack", "MANUAL.TXT", "-o", packedName}, options);
        EXPECT_EQ(pack.exitCode, 0) << pack.err;
        RunResult unpack = RunProgram(TOME_PATH, {"unpack", packedName, "-o", textName}, options);
        EXPECT_EQ(unpack.exitCode, 0) << unpack.err;
        EXPECT_TRUE(ReadFileBytes(dir / packedName) == packed);
        EXPECT_TRUE(ReadFileBytes(dir / textName) == unpacked);
        EXPECT_EQ(NamesIn(dir),
                  (std::set<std::string>{"MANUAL.TXT", "plain.HLZ", "plain.TXT", packedName, textName}));
        std::filesystem::remove(dir / packedName);
        std::filesystem::remove(dir / textName);
    }
}

}  // namespace
}  // namespace tome::test
