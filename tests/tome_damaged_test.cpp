// One diagnosis per damaged file, whatever the command: every command that
// reads a block names its fault in the words of `tome test`; a file that is
// no compressed help file (a text, a gzip file, a wrong magic) is named so by
// all; bytes after the last block are a warning, given once, never a fault.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/container_format.h"
#include "tests/tome_run.h"

namespace tome::test {
namespace {

std::string DamagedDir() {
    return SourceDir() + "/tests/data/damaged";
}

// Copies of the damaged golden files, plus files that are no help file at
// all, in a scratch folder.
std::vector<std::string> Specimens(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DamagedDir())) {
        const std::string name = entry.path().filename().string();
        if (name == "base.HLZ" || name == "trailing_bytes.HLZ") continue;
        std::filesystem::copy_file(entry.path(), dir / name);
        names.push_back(name);
    }
    WriteFileText(dir / "notes.txt", "These are my notes.\r\nThey are not a compressed help file.\r\n");
    // The first bytes of a gzip file: magic, deflate, no flags, a time, then data.
    WriteFileBytes(dir / "notes.txt.gz",
                   Bytes{0x1f, 0x8b, 8,    0,    0x5e, 0x4d, 0x3c, 0x2b, 0,    3,    0x0b, 0xc9, 0x48,
                         0x2d, 0x4a, 0x55, 0x48, 0x2c, 0x4a, 0x05, 0,    0x24, 0x8a, 0x07, 0x92});
    names.push_back("notes.txt");
    names.push_back("notes.txt.gz");
    std::sort(names.begin(), names.end());
    return names;
}

RunResult TomeIn(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
    RunOptions options;
    options.cwd = dir.path;
    options.stdinText = input;
    return Tome(args, options);
}

TEST(TomeDamagedTest, EveryCommandGivesTheSameDiagnosis) {
    ScratchDir dir;
    const std::vector<std::string> names = Specimens(dir);
    ASSERT_GT(names.size(), 20u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        RunResult test = TomeIn(dir, {"test", name});
        ASSERT_EQ(test.exitCode, 1);
        EXPECT_TRUE(test.out.empty());
        ASSERT_EQ(test.err.rfind("tome: " + name + ": ", 0), 0u) << test.err;
        ASSERT_EQ(test.err.find('\n'), test.err.size() - 1) << "one line: " << test.err;
        // The commands that read every block say what test says; so does
        // every command when the fault is in the front of the file, which
        // opening reads (list with the index's line counts reads no more).
        const bool atOpen = TomeIn(dir, {"list", "--numbering", "stored", name}).exitCode != 0;
        std::vector<std::vector<std::string>> commands = {
            {"unpack", "-c", name}, {"unpack", name, "-o", "out.txt"}, {"search", "no such words", name}};
        if (atOpen) {
            commands.insert(commands.end(),
                            {{"list", name}, {"info", name}, {"show", name, "#1"}, {"list", "--json", name}});
        }
        for (const auto& command : commands) {
            RunResult run = TomeIn(dir, command);
            // search has grep's codes: 1 is "no match", trouble is 2.
            EXPECT_EQ(run.exitCode, command[0] == "search" ? 2 : 1) << command[0];
            EXPECT_EQ(run.err, test.err) << command[0];
        }
        // From standard input the file is "standard input", in the same words.
        const std::string bytes = ReadFileText(dir / name);
        const std::string fault = test.err.substr(test.err.find(": ", 6) + 2);
        for (const char* command : {"test", "unpack"}) {
            RunResult piped = TomeIn(dir, {command, "-"}, bytes);
            EXPECT_EQ(piped.exitCode, 1) << command;
            EXPECT_EQ(piped.err, "tome: standard input: " + fault) << command;
        }
        EXPECT_FALSE(FileExists(dir / "out.txt"));
    }
}

// A block damaged in the middle of a small file: unpack -c writes the text
// of the blocks before it, then names the fault, whether the file is
// expanded in memory first (a small file, no thread count given) or through
// a pipe on a thread of its own (-j).
TEST(TomeDamagedTest, UnpackGivesTheTextBeforeADamagedBlock) {
    ScratchDir dir;
    std::string text = "\fFirst chapter\r\n";
    const Bytes words = RandomText(41, 100000);
    text.append(words.begin(), words.end());
    text += "\r\n";
    Bytes packed = ReadFileBytes(PackWithTomepk(dir, text));
    const uint16_t blocks = LoadLe16(packed.data() + 12);
    ASSERT_GT(blocks, 10);
    const uint32_t damaged = LoadLe32(packed.data() + TableOffset + 4 * 10);
    // A flip that the block's expansion finds (the format has no checksum).
    bool found = false;
    for (size_t at = 10; !found && at < 60; ++at) {
        Bytes bad = packed;
        bad[damaged + LengthWordSize + at] ^= 0x5A;
        WriteFileBytes(dir / "bad.HLZ", bad);
        found = TomeIn(dir, {"test", "bad.HLZ"}).err.find("Corrupt block 10") != std::string::npos;
    }
    ASSERT_TRUE(found);
    const RunResult inMemory = TomeIn(dir, {"unpack", "-c", "bad.HLZ"});
    const RunResult piped = TomeIn(dir, {"unpack", "-j", "4", "-c", "bad.HLZ"});
    EXPECT_EQ(inMemory.exitCode, 1);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(inMemory.err, piped.err);
    EXPECT_NE(inMemory.err.find("Corrupt block 10"), std::string::npos) << inMemory.err;
    EXPECT_FALSE(inMemory.out.empty());
    EXPECT_EQ(inMemory.out, piped.out);
}

// Bytes after the last block: each command warns once and goes on; test
// passes the file; -q keeps the warning back.
TEST(TomeDamagedTest, TrailingDataIsAWarningGivenOnce) {
    ScratchDir dir;
    std::filesystem::copy_file(DamagedDir() + "/trailing_bytes.HLZ", dir / "trailing.HLZ");
    const std::string warning =
        "tome: trailing.HLZ: trailing data ignored (200 bytes after the last block)\n";
    const std::vector<std::vector<std::string>> commands = {
        {"test", "trailing.HLZ"},           {"list", "trailing.HLZ"},        {"info", "trailing.HLZ"},
        {"show", "trailing.HLZ", "#1"},     {"search", "e", "trailing.HLZ"}, {"unpack", "-c", "trailing.HLZ"},
        {"test", "--json", "trailing.HLZ"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        RunResult run = TomeIn(dir, command);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, warning);
        std::vector<std::string> quiet = command;
        quiet.insert(quiet.begin() + 1, "-q");
        if (command[0] == "search") quiet[1] = "-s";  // search's -q is grep's: no output at all
        EXPECT_EQ(TomeIn(dir, quiet).err, "");
    }
    EXPECT_EQ(TomeIn(dir, {"test", "trailing.HLZ"}).out, "trailing.HLZ: " + StructureOnly + "\n");
    EXPECT_EQ(TomeIn(dir, {"unpack", "-c", "trailing.HLZ"}).out,
              TomeIn(dir, {"unpack", "-c", "-"}, ReadFileText(DamagedDir() + "/base.HLZ")).out);
    RunResult json = TomeIn(dir, {"test", "--json", "trailing.HLZ"});
    EXPECT_NE(json.out.find("\"ok\": true"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"warning\": \"trailing data ignored (200 bytes after the last block)\""),
              std::string::npos)
        << json.out;
}

}  // namespace
}  // namespace tome::test
