// tome's messages on a failed pack or unpack name the user's files, never an
// intermediate or temporary one: a missing input, a full disk and a
// read-only output folder. The full disk and the read-only folder are small
// file systems mounted in a scratch folder (as root; the read-only folder is
// a folder without write permission otherwise, and the full disk is skipped).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/help_input.h"
#include "tests/test_support.h"
#include "tests/tome_run.h"

namespace tome::test {
namespace {

// A file system mounted at a folder for the test's lifetime.
struct Mounted {
    std::string path;
    bool ok = false;
    Mounted(const std::string& at, const char* options, unsigned long flags) : path(at) {
        std::filesystem::create_directory(at);
        ok = geteuid() == 0 && mount("tome-test", at.c_str(), "tmpfs", flags, options) == 0;
    }
    ~Mounted() {
        if (ok) umount(path.c_str());
    }
};

struct Fixture {
    ScratchDir dir;
    RunOptions options;
    Fixture() {
        WriteFileText(dir / "in.txt", ReadFileText(SourceDir() + "/sample/MANUAL.TXT"));
        options.cwd = dir.path;
        EXPECT_EQ(Tome({"pack", "in.txt", "-o", "in.HLZ"}, options).exitCode, 0);
    }
};

TEST(TomeFailureMessagesTest, AMissingInputIsNamed) {
    Fixture f;
    RunResult pack = Tome({"pack", "gone.txt"}, f.options);
    EXPECT_EQ(pack.exitCode, 1);
    EXPECT_EQ(pack.err, "tome: Cannot open gone.txt: No such file or directory\n");
    RunResult unpack = Tome({"unpack", "gone.HLZ"}, f.options);
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_EQ(unpack.err, "tome: Cannot open gone.HLZ: No such file or directory\n");
}

// The library names no file: tome adds the name it was given, by what went
// wrong, never by looking for the name in the words. A file whose name is
// also a word of the message ("index") still gets its name in front.
TEST(TomeFailureMessagesTest, TheNameComesFromTheStatusNotFromItsWords) {
    struct Case {
        Status status;
        std::string shown;
        std::string line;
    };
    const std::vector<Case> cases = {
        {MakeStatus(StatusCode::OpenFailed, FileRole::Input, ENOENT), "M.HLZ",
         "Cannot open M.HLZ: No such file or directory"},
        {MakeStatus(StatusCode::ReadFailed, FileRole::Input, EIO), "standard input",
         "Cannot read standard input: Input/output error"},
        {MakeStatus(StatusCode::ReadFailed, FileRole::Input, EIO,
                    "Cannot read the index: Input/output error"),
         "index", "index: Cannot read the index: Input/output error"},
        {MakeStatus(StatusCode::NotHelpFile, FileRole::Input, 0, "Not a compressed help file (wrong magic)"),
         "magic", "magic: Not a compressed help file (wrong magic)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::DiagnosisLine(c.status, c.shown), c.line);
}

TEST(TomeFailureMessagesTest, StandardInputThatCannotBeReadIsNamed) {
    Fixture f;
    std::filesystem::create_directory(f.dir / "folder");
    for (const char* command : {"list", "test"}) {
        SCOPED_TRACE(command);
        RunResult run = RunProgram("/bin/sh", {"-c", TomePath() + " " + command + " - < folder"}, f.options);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "tome: Cannot open standard input: Is a directory\n");
    }
    RunResult json = RunProgram("/bin/sh", {"-c", TomePath() + " list --json - < folder"}, f.options);
    EXPECT_NE(json.out.find("\"error\": \"Cannot open standard input: Is a directory\""), std::string::npos)
        << json.out;
}

TEST(TomeFailureMessagesTest, AFullDiskNamesTheOutputAndLeavesNothing) {
    Fixture f;
    Mounted small(f.dir / "small", "size=16k", 0);
    if (!small.ok) GTEST_SKIP() << "needs root to mount a small file system";
    // The packed manual fits; its text (about 10 KB) with another in the way does not.
    WriteFileText(f.dir / "small/filler", std::string(9000, 'x'));
    RunResult unpack = Tome({"unpack", "in.HLZ", "-o", "small/back.txt"}, f.options);
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_EQ(unpack.err, "tome: small/back.txt: No space left on device\n");
    WriteFileText(f.dir / "small/filler", std::string(14000, 'x'));
    RunResult pack = Tome({"pack", "in.txt", "-o", "small/out.HLZ"}, f.options);
    EXPECT_EQ(pack.exitCode, 1);
    EXPECT_EQ(pack.err, "tome: small/out.HLZ: No space left on device\n");
    // No temporary file and no partial output stay behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(f.dir / "small"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(TomeFailureMessagesTest, AReadOnlyFolderNamesTheOutput) {
    Fixture f;
    Mounted readOnly(f.dir / "ro", "size=16k", MS_RDONLY);
    std::string reason = "Read-only file system";
    if (!readOnly.ok) {
        ASSERT_EQ(chmod((f.dir / "ro").c_str(), 0555), 0);
        reason = "Permission denied";
        if (geteuid() == 0)
            GTEST_SKIP() << "root writes into any folder, and no file system could be mounted";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pack", "in.txt", "-o", "ro/out.HLZ"},
          {"unpack", "in.HLZ", "-o", "ro/out.txt"}}) {
        RunResult run = Tome(args, f.options);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_NE(run.err.find(args[3]), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(".tome-"), std::string::npos) << "names a temporary file: " << run.err;
        EXPECT_EQ(run.err.find("/proc/"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

}  // namespace
}  // namespace tome::test
