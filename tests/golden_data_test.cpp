// The golden data in tests/data run through the built programs: help texts at
// the edges of the line, heading and block rules must pack to the pinned
// compressed files and come back as the line rules say, and damaged
// compressed files must give their pinned message and exit code. Everything
// needed lies in the repository; tests/data/README.md tells what is there.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

std::string DataDir() {
    return SourceDir() + "/tests/data";
}

// --- the manifest, tests/data/golden.txt ------------------------------------

struct PackCase {
    std::string text;    // in texts/
    std::string option;  // block-size switch, empty for the default
    std::string hlz;     // digest of the compressed help file
    std::string output;  // digest of what TOMEUN gives back
};

struct ScreenCase {
    std::string text, option;
    std::string file;  // the pinned screen, relative to the data folder
};

struct BaseCase {
    std::string file, text, option;
};

struct UnpackCase {
    std::string file;  // relative to the data folder
    int exitCode = -1;
    size_t marks = 0;
    std::string stage;    // expand, copy or done
    std::string output;   // digest, or empty when no output may exist
    std::string message;  // empty for a complete run
};

struct Manifest {
    std::vector<PackCase> packs;
    std::vector<ScreenCase> screens;
    std::vector<BaseCase> bases;
    std::vector<UnpackCase> unpacks;
};

std::string Field(const std::string& word) {
    return word == "-" ? "" : word;
}

const Manifest& Golden() {
    static const Manifest manifest = [] {
        Manifest m;
        std::ifstream in(DataDir() + "/golden.txt");
        EXPECT_TRUE(in) << "cannot read " << DataDir() << "/golden.txt";
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "pack") {
                PackCase c;
                words >> c.text >> c.option >> c.hlz >> c.output;
                c.option = Field(c.option);
                m.packs.push_back(c);
            } else if (kind == "screen") {
                ScreenCase c;
                words >> c.text >> c.option >> c.file;
                c.option = Field(c.option);
                m.screens.push_back(c);
            } else if (kind == "base") {
                BaseCase c;
                words >> c.file >> c.text >> c.option;
                c.option = Field(c.option);
                m.bases.push_back(c);
            } else if (kind == "unpack") {
                UnpackCase c;
                words >> c.file >> c.exitCode >> c.marks >> c.stage >> c.output;
                c.output = Field(c.output);
                std::getline(words >> std::ws, c.message);
                c.message = Field(c.message);
                m.unpacks.push_back(c);
            } else {
                ADD_FAILURE() << "unknown manifest line: " << line;
            }
            if (words.fail()) ADD_FAILURE() << "short manifest line: " << line;
        }
        return m;
    }();
    return manifest;
}

const PackCase* FindPack(const std::string& text, const std::string& option) {
    for (const PackCase& c : Golden().packs) {
        if (c.text == text && c.option == option) return &c;
    }
    return nullptr;
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// --- what the line, heading and screen rules give ----------------------------

// TOMEPK stores every line with a carriage return; TOMEUN reads those lines
// again and writes each with a carriage return and a line feed.
std::string ExpectedOutput(const std::vector<std::string>& lines) {
    std::string stored;
    for (const std::string& line : lines)
        stored += line + "\r";
    std::string output;
    for (const std::string& line : ReadLines(stored))
        output += line + "\r\n";
    return output;
}

size_t HeadingCount(const std::vector<std::string>& lines) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& l) { return !l.empty() && l[0] == '\x0c'; }));
}

// One 27-byte record per heading and the format record, then every line with
// its carriage return.
int64_t IndexedSize(const std::vector<std::string>& lines) {
    int64_t size = 27 * static_cast<int64_t>(HeadingCount(lines) + 1);
    for (const std::string& line : lines)
        size += static_cast<int64_t>(line.size()) + 1;
    return size;
}

std::string Marks(size_t count) {
    return std::string(count, '\x01');
}

// The whole screen of a complete TOMEPK run after its banner: the chapter
// progress, one mark per block read and one for the read that finds the end,
// and the statistics (every line of L characters counts L + 3; the compressed
// size leaves the magic out).
std::string ExpectedPackScreen(const std::vector<std::string>& lines, size_t blockCount, int64_t hlzSize) {
    std::string screen = "Indexing...\r\n";
    for (size_t k = 1; k <= HeadingCount(lines); ++k)
        screen += "Chapter " + std::to_string(k) + "\r";
    screen += "\r\nCompressing...\r\n" + Marks(blockCount + 1);
    int64_t original = 0;
    for (const std::string& line : lines)
        original += static_cast<int64_t>(line.size()) + 3;
    const int64_t compressed = hlzSize - 10;
    const int64_t percent = original == 0 ? 0 : 100 - compressed * 100 / original;
    return screen + "\r\nOriginal file: " + std::to_string(original / 1024) +
           "K, New file:  " + std::to_string(compressed / 1024) +
           "K, Percent gained: " + std::to_string(percent) + "%\r\n";
}

struct Header {
    uint32_t blockSize = 0, blockCount = 0, lastBlockSize = 0;
};

Header ReadHeader(const Bytes& hlz) {
    Header h;
    if (hlz.size() < 16) return h;
    auto word = [&](size_t at) { return uint32_t{hlz[at]} | uint32_t{hlz[at + 1]} << 8; };
    h.blockSize = word(10);
    h.blockCount = word(12);
    h.lastBlockSize = word(14);
    return h;
}

RunResult RunIn(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path;
    return RunProgram(program, args, options);
}

struct Packed {
    RunResult run;
    Bytes text;  // the input as committed
    Bytes hlz;
};

// Copies texts/TEXT into dir as HELP.TXT and runs TOMEPK on it there.
Packed Pack(const ScratchDir& dir, const std::string& text, const std::string& option) {
    Packed p;
    p.text = ReadFileBytes(DataDir() + "/texts/" + text);
    WriteFileBytes(dir / "HELP.TXT", p.text);
    std::vector<std::string> args{"HELP.TXT"};
    if (!option.empty()) args.push_back(option);
    p.run = RunIn(dir, TomepkPath(), args);
    if (FileExists(dir / "HELP.HLZ")) p.hlz = ReadFileBytes(dir / "HELP.HLZ");
    return p;
}

// --- the tests -----------------------------------------------------------------

TEST(GoldenDataTest, Sha256KnownAnswers) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(ToBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(Sha256Hex(ToBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every committed file has its pinned result, and every pinned result its file.
TEST(GoldenDataTest, ManifestCoversEveryFile) {
    const Manifest& m = Golden();
    std::set<std::string> packed, unpacked;
    for (const PackCase& c : m.packs) {
        packed.insert(c.text);
        EXPECT_EQ(c.hlz.size(), 64u) << c.text;
        EXPECT_EQ(c.output.size(), 64u) << c.text;
    }
    for (const UnpackCase& c : m.unpacks) {
        unpacked.insert(c.file);
        EXPECT_TRUE(c.stage == "expand" || c.stage == "copy" || c.stage == "done") << c.file;
        EXPECT_EQ(c.stage == "done", c.message.empty()) << c.file;
    }
    EXPECT_EQ(packed, FilesIn(DataDir() + "/texts"));
    std::set<std::string> damaged;
    for (const std::string& name : FilesIn(DataDir() + "/damaged"))
        damaged.insert("damaged/" + name);
    EXPECT_EQ(unpacked, damaged);
    for (const ScreenCase& c : m.screens) {
        EXPECT_NE(FindPack(c.text, c.option), nullptr) << c.text << " " << c.option;
        EXPECT_TRUE(FileExists(DataDir() + "/" + c.file)) << c.file;
    }
    EXPECT_FALSE(m.bases.empty());
}

// Each text with each pinned block size: the compressed file, its header, the
// screen, the files left, and TOMEUN's output as pinned and as the line rules
// give it. The inputs stay as they were.
TEST(GoldenDataTest, TextsPackToThePinnedFilesAndComeBack) {
    for (const PackCase& c : Golden().packs) {
        SCOPED_TRACE(c.text + " " + (c.option.empty() ? "default" : c.option));
        ScratchDir dir;
        const Packed p = Pack(dir, c.text, c.option);
        ASSERT_EQ(p.run.exitCode, 0) << p.run.out;
        EXPECT_TRUE(ReadFileBytes(dir / "HELP.TXT") == p.text);
        EXPECT_EQ(FilesIn(dir.path), (std::set<std::string>{"HELP.HLZ", "HELP.TXT"}));
        EXPECT_EQ(Sha256Hex(p.hlz), c.hlz);

        const std::vector<std::string> lines = ReadLines(std::string(p.text.begin(), p.text.end()));
        const int64_t indexed = IndexedSize(lines);
        if (c.text.rfind("indexed_", 0) == 0) {  // made to sit at a block edge
            EXPECT_EQ(std::to_string(indexed) + ".txt", c.text.substr(8));
        }
        const Header h = ReadHeader(p.hlz);
        EXPECT_EQ(h.blockSize, c.option.empty() ? 6000u : 1024u * std::stoul(c.option.substr(1)));
        ASSERT_GT(h.blockCount, 0u);
        EXPECT_EQ(int64_t{h.blockCount - 1} * h.blockSize + h.lastBlockSize, indexed);
        EXPECT_EQ(WithoutBanner(p.run.out),
                  ExpectedPackScreen(lines, h.blockCount, static_cast<int64_t>(p.hlz.size())));

        const RunResult un = RunIn(dir, TomeunPath(), {"HELP.HLZ", "OUT.TXT"});
        ASSERT_EQ(un.exitCode, 0) << un.out;
        EXPECT_EQ(WithoutBanner(un.out),
                  "Decompressing...\r\n" + Marks(h.blockCount) + "Removing index...\r\n");
        EXPECT_TRUE(ReadFileBytes(dir / "HELP.HLZ") == p.hlz);
        EXPECT_EQ(FilesIn(dir.path), (std::set<std::string>{"HELP.HLZ", "HELP.TXT", "OUT.TXT"}));
        const Bytes output = ReadFileBytes(dir / "OUT.TXT");
        EXPECT_EQ(Sha256Hex(output), c.output);
        EXPECT_EQ(std::string(output.begin(), output.end()), ExpectedOutput(lines));
    }
}

TEST(GoldenDataTest, PackScreensAreThePinnedOnes) {
    for (const ScreenCase& c : Golden().screens) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const Packed p = Pack(dir, c.text, c.option);
        EXPECT_EQ(p.run.exitCode, 0);
        EXPECT_EQ(WithoutBanner(p.run.out), ReadFileText(DataDir() + "/" + c.file));
    }
}

// The damaged files are edits of a compressed file that TOMEPK still makes.
TEST(GoldenDataTest, DamagedFilesComeFromAPinnedFile) {
    for (const BaseCase& c : Golden().bases) {
        SCOPED_TRACE(c.file);
        const PackCase* pack = FindPack(c.text, c.option);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(Sha256Hex(ReadFileBytes(DataDir() + "/" + c.file)), pack->hlz);
    }
}

// Each damaged file: the screen after the banner (the marks of the blocks
// begun, then the message), the exit code, the input unchanged, and the
// output file only where the run got that far.
TEST(GoldenDataTest, DamagedFilesGiveThePinnedMessages) {
    for (const UnpackCase& c : Golden().unpacks) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const Bytes input = ReadFileBytes(DataDir() + "/" + c.file);
        WriteFileBytes(dir / "BAD.HLZ", input);
        const RunResult r = RunIn(dir, TomeunPath(), {"BAD.HLZ"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        std::string screen = "Decompressing...\r\n" + Marks(c.marks);
        if (c.stage != "expand") screen += "Removing index...\r\n";
        if (!c.message.empty()) screen += c.message + "\r\n";
        EXPECT_EQ(WithoutBanner(r.out), screen);
        EXPECT_TRUE(ReadFileBytes(dir / "BAD.HLZ") == input);
        if (c.output.empty()) {
            EXPECT_FALSE(FileExists(dir / "BAD.HLP"));
        } else {
            EXPECT_EQ(Sha256Hex(ReadFileBytes(dir / "BAD.HLP")), c.output);
        }
        if (c.stage == "done") {
            EXPECT_FALSE(FileExists(dir / "BAD.HLC"));
        }
        // Nothing but the temporary file and the output may have been made.
        for (const std::string& name : FilesIn(dir.path))
            EXPECT_TRUE(name == "BAD.HLZ" || name == "BAD.HLC" || name == "BAD.HLP") << name;
    }
}

}  // namespace
}  // namespace tome::test
