// The built TOMEPK run in scratch folders: banner and usage, the run's screen
// output up to the compression phase, the block-size switch, inputs and
// outputs that cannot be opened, inputs that are one of the outputs, write
// failures under a file size limit, and which files remain afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

const std::string UsageText =
    "USAGE:  TOMEPK inputfilename [/1..15]\r\n"
    "        generates .HLZ file\r\n"
    "\t\t\t\t /1..15 specifies the block size to use (in K bytes)\r\n";

const std::string SameNameMessage = "Input file has the name of an output file\r\n";

RunResult Tomepk(const ScratchDir& dir, const std::vector<std::string>& args, int64_t fileSizeLimit = -1) {
    RunOptions options;
    options.cwd = dir.path;
    options.fileSizeLimit = fileSizeLimit;
    return RunProgram(TomepkPath(), args, options);
}

// The names in the folder, subfolders as "name/" with their contents.
std::set<std::string> FilesIn(const ScratchDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path)) {
        std::string name = std::filesystem::relative(entry.path(), dir.path).string();
        names.insert(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
    }
    return names;
}

int64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Progress(int chapters) {
    std::string progress;
    for (int i = 1; i <= chapters; ++i)
        progress += "Chapter " + std::to_string(i) + "\r";
    return progress;
}

const std::string ThreeChapters =
    "Manual\r\n\fIntro  Introduction\r\ntext\r\n\fUsage\r\nmore text\r\n\fEnd\r\n";

TEST(TomepkCliTest, NoArgumentWritesBannerAndUsage) {
    ScratchDir dir;
    RunResult r = Tomepk(dir, {});
    EXPECT_EQ(r.exitCode, 1);
    std::string banner = r.out.substr(0, r.out.find("\r\n"));
    EXPECT_TRUE(banner.starts_with("TOMEPK ")) << banner;
    EXPECT_NE(banner.find("Copyright"), std::string::npos) << banner;
    EXPECT_EQ(WithoutBanner(r.out), UsageText);
    EXPECT_TRUE(FilesIn(dir).empty());
}

// The screen up to the compression phase, whatever that phase adds after it,
// for the default block size, valid switches and ignored second arguments.
TEST(TomepkCliTest, RunScreenAndTheFilesLeft) {
    for (std::vector<std::string> extra :
         {std::vector<std::string>{}, {"/1"}, {"/15"}, {"/$F"}, {"8"}, {"-8"}, {"/3", "/99"}}) {
        SCOPED_TRACE(extra.empty() ? "no switch" : extra[0]);
        ScratchDir dir;
        WriteFileText(dir / "MANUAL.TXT", ThreeChapters);
        std::vector<std::string> args{"MANUAL.TXT"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = Tomepk(dir, args);
        EXPECT_EQ(r.exitCode, 0);
        const std::string expected = "Indexing...\r\n" + Progress(3) + "\r\nCompressing...\r\n";
        EXPECT_TRUE(WithoutBanner(r.out).starts_with(expected)) << WithoutBanner(r.out);
        EXPECT_EQ(r.err, "");
        // The intermediate files are gone; only the compressed file may stay.
        std::set<std::string> files = FilesIn(dir);
        files.erase("MANUAL.HLZ");
        EXPECT_EQ(files, std::set<std::string>{"MANUAL.TXT"});
        EXPECT_EQ(ReadFileText(dir / "MANUAL.TXT"), ThreeChapters);
    }
}

TEST(TomepkCliTest, InvalidBlockSizeCreatesNothing) {
    for (const char* option : {"/0", "/16", "/", "/x", "/-3", "/ "}) {
        ScratchDir dir;
        WriteFileText(dir / "IN.TXT", ThreeChapters);
        RunResult r = Tomepk(dir, {"IN.TXT", option});
        EXPECT_EQ(r.exitCode, 1) << option;
        EXPECT_EQ(WithoutBanner(r.out), "Invalid block size\r\n") << option;
        EXPECT_EQ(FilesIn(dir), std::set<std::string>{"IN.TXT"}) << option;
    }
    // The switch is looked at before the input is opened.
    ScratchDir dir;
    EXPECT_EQ(WithoutBanner(Tomepk(dir, {"MISSING.TXT", "/16"}).out), "Invalid block size\r\n");
}

TEST(TomepkCliTest, MissingInputCreatesNothing) {
    ScratchDir dir;
    RunResult r = Tomepk(dir, {"NOPE.TXT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(WithoutBanner(r.out), "Error opening NOPE.TXT\r\n");
    EXPECT_TRUE(FilesIn(dir).empty());
}

// A folder in the way of the indexed help file: the message names the file
// as derived from the input, and the text file already exists under its name.
TEST(TomepkCliTest, OutputNamesComeFromTheInputsBaseName) {
    const struct {
        const char* input;
        const char* base;
    } cases[] = {
        {"C:\\HELP\\MANUAL.TXT", "C:\\HELP\\MANUAL"},
        {"LONGNAMES.TXT", "LONGNAME"},
        {"README", "README"},
        {"sub.dir/intro.v2.txt", "sub.dir/intro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir dir;
        std::filesystem::create_directory(dir / "sub.dir");
        WriteFileText(dir / c.input, ThreeChapters);
        std::filesystem::create_directory(dir / (std::string(c.base) + ".HLX"));
        RunResult r = Tomepk(dir, {c.input});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Error opening " + std::string(c.base) + ".HLX\r\n");
        EXPECT_EQ(SizeOf(dir / (std::string(c.base) + ".HLC")), 0);
    }
}

TEST(TomepkCliTest, TextFileCannotBeCreated) {
    {
        ScratchDir dir;
        WriteFileText(dir / "X.TXT", ThreeChapters);
        std::filesystem::create_directory(dir / "X.HLC");
        RunResult r = Tomepk(dir, {"X.TXT"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Error opening X.HLC\r\n");
        EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"X.TXT", "X.HLC/"}));
    }
    // A readable input in a folder where nobody, root included, may create.
    if (access("/proc/version", R_OK) == 0) {
        ScratchDir dir;
        RunResult r = Tomepk(dir, {"/proc/version"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Error opening /proc/version.HLC\r\n");
    }
    // Folder permissions do not stop root.
    if (geteuid() != 0) {
        ScratchDir dir;
        std::filesystem::create_directory(dir / "ro");
        WriteFileText(dir / "ro/X.TXT", ThreeChapters);
        chmod((dir / "ro").c_str(), 0555);
        RunResult r = Tomepk(dir, {"ro/X.TXT"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Error opening ro/X.HLC\r\n");
    }
}

// An input that is one of the files the run creates or deletes would be
// truncated or removed: the run stops before it creates anything.
TEST(TomepkCliTest, InputThatIsAnOutputIsRefused) {
    const struct {
        const char* input;
        const char* realFile;  // the file holding the text
        const char* link;      // a hard link or symlink made to it, or ""
        bool symbolic;
    } cases[] = {
        {"X.HLC", "X.HLC", "", false},
        {"X.HLX", "X.HLX", "", false},
        {"X.HLZ", "X.HLZ", "", false},
        {"IN.TXT", "IN.TXT", "IN.HLX", false},       // hard link named as an output
        {"IN.TXT", "IN.TXT", "IN.HLC", true},        // the output name points at the input
        {"LINK.TXT", "LINK.HLZ", "LINK.TXT", true},  // the input points at an output name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.link);
        ScratchDir dir;
        WriteFileText(dir / c.realFile, ThreeChapters);
        if (*c.link != '\0') {
            if (c.symbolic) {
                std::filesystem::create_symlink(c.realFile, dir / c.link);
            } else {
                std::filesystem::create_hard_link(dir / c.realFile, dir / c.link);
            }
        }
        std::set<std::string> before = FilesIn(dir);
        RunResult r = Tomepk(dir, {c.input});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), SameNameMessage);
        EXPECT_EQ(FilesIn(dir), before);
        EXPECT_EQ(ReadFileText(dir / c.realFile), ThreeChapters);
    }
    // A missing input with such a name is reported as missing.
    ScratchDir dir;
    EXPECT_EQ(WithoutBanner(Tomepk(dir, {"X.HLC"}).out), "Error opening X.HLC\r\n");
    EXPECT_TRUE(FilesIn(dir).empty());
}

std::string HeadingAndLines(int headings, int lines) {
    std::string text;
    for (int i = 0; i < headings; ++i)
        text += "\fA\r\n";
    for (int i = 0; i < lines; ++i)
        text += "0123456789\r\n";
    return text;
}

// Under a file size limit (ulimit -f) the write that crosses it fails; the
// run stops with the message of the file it was writing and leaves the files
// as they are.
TEST(TomepkCliTest, WriteFailuresStopTheRun) {
    const struct {
        const char* what;
        std::string input;
        int64_t limit;
        std::string screen;  // after the banner
        int64_t hlcSize, hlxSize;
    } cases[] = {
        // Text file 1103 bytes: the first flush of 978 crosses 500.
        {"text file buffer flush", HeadingAndLines(1, 100), 500,
         "Indexing...\r\n" + Progress(1) + "Error writing to .HLC\r\n", 500, 0},
        // Text file 223 bytes, all of it written by the close.
        {"text file close", HeadingAndLines(1, 20), 100,
         "Indexing...\r\n" + Progress(1) + "Error writing to .HLC\r\n", 100, 0},
        // 54 bytes of records, then the copy of 223 bytes crosses 250.
        {"copy into the indexed file", HeadingAndLines(1, 20), 250,
         "Indexing...\r\n" + Progress(1) + "Error writing to .HLX\r\n", 223, 250},
        // 41 records of 27 bytes: the buffer of 36 records goes out at heading 37.
        {"records", HeadingAndLines(40, 0), 500,
         "Indexing...\r\n" + Progress(36) + "Error writing to .HLX\r\n", 0, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFileText(dir / "IN.TXT", c.input);
        RunResult r = Tomepk(dir, {"IN.TXT"}, c.limit);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), c.screen);
        EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"IN.TXT", "IN.HLC", "IN.HLX"}));
        EXPECT_EQ(SizeOf(dir / "IN.HLC"), c.hlcSize);
        EXPECT_EQ(SizeOf(dir / "IN.HLX"), c.hlxSize);
        EXPECT_EQ(ReadFileText(dir / "IN.TXT"), c.input);
    }
}

TEST(TomepkCliTest, RealHelpTextsShowEveryChapter) {
    std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus in " << CorpusDir();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        const std::string text = ReadFileText(file);
        WriteFileText(dir / "HELP.TXT", text);
        // Every corpus heading is a physical line of its own.
        int headings = text.starts_with("\f") ? 1 : 0;
        for (size_t at = text.find("\n\f"); at != std::string::npos; at = text.find("\n\f", at + 1))
            ++headings;
        RunResult r = Tomepk(dir, {"HELP.TXT"});
        EXPECT_EQ(r.exitCode, 0);
        const std::string expected = "Indexing...\r\n" + Progress(headings) + "\r\nCompressing...\r\n";
        EXPECT_TRUE(WithoutBanner(r.out).starts_with(expected));
        EXPECT_FALSE(FileExists(dir / "HELP.HLC"));
        EXPECT_FALSE(FileExists(dir / "HELP.HLX"));
    }
}

}  // namespace
}  // namespace tome::test
