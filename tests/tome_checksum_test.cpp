// tome and the checksum trailer: the hostile files of tests/data/checksum
// with their pinned verdicts, pack --checksum and the checksum command (the
// original never harmed: a file that fails, a full disk, a signal), every
// bit of a small file flipped, and a damaged corpus file whose intact parts
// are still listed, shown and unpacked.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

std::string ChecksumDir() {
    return SourceDir() + "/tests/data/checksum";
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        parts.push_back(part);
    if (!text.empty() && text.back() == by) parts.push_back("");
    return parts;
}

std::string Joined(const std::string& lines, const std::string& prefix = "") {
    std::string out;
    for (const std::string& line : Split(lines, '\n')) {
        if (line.empty()) continue;
        out += (out.empty() ? "" : "|") + (line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return out;
}

RunResult TomeIn(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path;
    return Tome(args, options);
}

// Files that the format reads as the base file without sums: the trailer
// lies or is gone; their text is the base file's.
bool ReadsAsBase(const std::string& name) {
    return name.rfind("trailer_", 0) == 0 || name == "magic_in_last_block.HLZ";
}

TEST(TomeChecksumTest, HostileFilesGiveTheirPinnedVerdicts) {
    ScratchDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(ChecksumDir()))
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
    const std::string baseText = TomeIn(dir, {"unpack", "-c", "base.HLZ"}).out;
    ASSERT_FALSE(baseText.empty());
    std::ifstream pins(ChecksumDir() + "/expected.txt");
    std::string line;
    size_t files = 0;
    while (std::getline(pins, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> field = Split(line, '\t');
        ASSERT_EQ(field.size(), 4u) << line;
        const std::string& name = field[0];
        SCOPED_TRACE(name);
        ++files;
        const RunResult test = TomeIn(dir, {"test", name});
        EXPECT_EQ(std::to_string(test.exitCode), field[1]);
        EXPECT_EQ(Joined(test.err, "tome: "), field[2]);
        EXPECT_EQ(Joined(test.out), field[3]);
        if (ReadsAsBase(name)) {
            // Read as a file without sums: the whole text, and no fault.
            const RunResult unpack = TomeIn(dir, {"unpack", "-c", name});
            EXPECT_EQ(unpack.exitCode, 0) << unpack.err;
            EXPECT_EQ(unpack.out, baseText);
            EXPECT_EQ(TomeIn(dir, {"list", name}).exitCode, 0);
        } else if (field[1] == "1") {
            // Damage the sums show: never a text from the damaged part.
            // Standard output gets the text up to it (its last line ended
            // where the sound part ends).
            const RunResult unpack = TomeIn(dir, {"unpack", "-c", name});
            EXPECT_EQ(unpack.exitCode, 1);
            const std::string sound = unpack.out.substr(0, unpack.out.size() < 2 ? 0 : unpack.out.size() - 2);
            EXPECT_EQ(baseText.rfind(sound, 0), 0u);
        }
    }
    EXPECT_EQ(files, static_cast<size_t>(std::distance(std::filesystem::directory_iterator(ChecksumDir()),
                                                       std::filesystem::directory_iterator{})) -
                         1);  // every file but expected.txt has its line
    // A chapter in a sound block of a file with a damaged block reads exactly.
    const RunResult one = TomeIn(dir, {"show", "block_flipped.HLZ", "One"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, TomeIn(dir, {"show", "base.HLZ", "One"}).out);
    const RunResult two = TomeIn(dir, {"show", "block_flipped.HLZ", "Two"});
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_EQ(
        two.err,
        "tome: block_flipped.HLZ: Corrupt block 1 (chapters Two, Three): its checksum does not match\n");
}

TEST(TomeChecksumTest, PackAddAndRemoveGiveTheExpectedBytes) {
    ScratchDir dir;
    std::filesystem::copy_file(SourceDir() + "/tests/data/texts/MANUAL.TXT", dir / "MANUAL.TXT");
    RunOptions options;
    options.cwd = dir.path;
    ASSERT_EQ(RunProgram(TomepkPath(), {"MANUAL.TXT"}, options).exitCode, 0);
    const Bytes tomepk = ReadFileBytes(dir / "MANUAL.HLZ");
    for (const char* best : {"", "--best"}) {
        SCOPED_TRACE(best);
        std::vector<std::string> pack = {"pack", "-q", "-f", "MANUAL.TXT", "-o", "SUMMED.HLZ", "--checksum"};
        std::vector<std::string> packPlain = {"pack", "-q", "-f", "MANUAL.TXT", "-o", "ADDED.HLZ"};
        if (*best) {
            pack.push_back(best);
            packPlain.push_back(best);
        }
        ASSERT_EQ(TomeIn(dir, pack).exitCode, 0);
        ASSERT_EQ(TomeIn(dir, packPlain).exitCode, 0);
        const Bytes plain = ReadFileBytes(dir / "ADDED.HLZ");
        if (!*best) {
            EXPECT_EQ(plain, tomepk);
        }
        chmod((dir / "ADDED.HLZ").c_str(), 0640);
        const RunResult add = TomeIn(dir, {"checksum", "-v", "ADDED.HLZ"});
        EXPECT_EQ(add.exitCode, 0) << add.err;
        EXPECT_NE(add.err.find("ADDED.HLZ: checksums added"), std::string::npos) << add.err;
        EXPECT_EQ(ReadFileBytes(dir / "ADDED.HLZ"), ReadFileBytes(dir / "SUMMED.HLZ"));
        EXPECT_EQ(StatOf(dir / "ADDED.HLZ").st_mode & 0777, 0640u);
        EXPECT_EQ(TomeIn(dir, {"test", "ADDED.HLZ"}).out, "ADDED.HLZ: " + ChecksumsVerified + "\n");
        EXPECT_EQ(TomeIn(dir, {"checksum", "--check", "ADDED.HLZ"}).out, "ADDED.HLZ: checksums verified\n");
        const RunResult again = TomeIn(dir, {"checksum", "ADDED.HLZ"});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.err, "tome: ADDED.HLZ: already has checksums; unchanged\n");
        using nlohmann::json;
        const json info = json::parse(TomeIn(dir, {"info", "--json", "ADDED.HLZ"}).out);
        EXPECT_EQ(info["files"][0]["checksums"], true);
        EXPECT_EQ(info["files"][0]["trailerSize"], ReadFileBytes(dir / "ADDED.HLZ").size() - plain.size());
        EXPECT_EQ(TomeIn(dir, {"unpack", "-c", "ADDED.HLZ"}).out,
                  TomeIn(dir, {"unpack", "-c", "MANUAL.HLZ"}).out);

        ASSERT_EQ(TomeIn(dir, {"checksum", "--remove", "ADDED.HLZ"}).exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir / "ADDED.HLZ"), plain);
        const RunResult none = TomeIn(dir, {"checksum", "--check", "ADDED.HLZ"});
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_EQ(none.err, "tome: ADDED.HLZ: has no checksums\n");
        EXPECT_EQ(json::parse(TomeIn(dir, {"info", "--json", "ADDED.HLZ"}).out)["files"][0]["checksums"],
                  false);
    }
}

// Starts tome checksum FILE in dir with extra environment; its pid.
pid_t StartTome(const ScratchDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    const ExecVectors exec(TomePath(), args, env);
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    pid_t pid = -1;
    posix_spawn(&pid, exec.argv[0], nullptr, nullptr, exec.argv.data(), exec.envp.data());
    std::filesystem::current_path(here);
    return pid;
}

bool OnlyTheseFiles(const ScratchDir& dir, size_t count) {
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        if (entry.path().filename().string().rfind(".tome-", 0) == 0) return false;
        ++seen;
    }
    return seen == count;
}

// The file is replaced only by a complete new file: one that fails its
// check, a disk that fills, each leave it as it was.
TEST(TomeChecksumTest, TheOriginalIsNeverHarmed) {
    ScratchDir dir;
    std::filesystem::copy_file(SourceDir() + "/tests/data/damaged/inverted_block.HLZ", dir / "BAD.HLZ");
    std::filesystem::copy_file(SourceDir() + "/tests/data/damaged/base.HLZ", dir / "GOOD.HLZ");
    const Bytes bad = ReadFileBytes(dir / "BAD.HLZ");
    const Bytes good = ReadFileBytes(dir / "GOOD.HLZ");
    const RunResult refused = TomeIn(dir, {"checksum", "BAD.HLZ"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("not changed"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFileBytes(dir / "BAD.HLZ"), bad);

    RunOptions full;
    full.cwd = dir.path;
    full.fileSizeLimit = static_cast<int64_t>(good.size() / 2);
    const RunResult noRoom = Tome({"checksum", "GOOD.HLZ"}, full);
    EXPECT_EQ(noRoom.exitCode, 1);
    EXPECT_NE(noRoom.err.find("not changed"), std::string::npos) << noRoom.err;
    EXPECT_EQ(ReadFileBytes(dir / "GOOD.HLZ"), good);
    EXPECT_TRUE(OnlyTheseFiles(dir, 2));
}

// Stopped at its first write into the new file (the pause shim holds it
// there; the new file is unnamed where the file system allows it), then
// sent SIGTERM: the temporary file goes, the file stays.
TEST(TomeChecksumTest, ASignalLeavesTheOriginal) {
    if (SanitizedBuild) GTEST_SKIP() << "the pause shim is not preloaded under AddressSanitizer";
    ScratchDir dir;
    std::filesystem::copy_file(SourceDir() + "/tests/data/damaged/base.HLZ", dir / "GOOD.HLZ");
    const Bytes good = ReadFileBytes(dir / "GOOD.HLZ");
    ScratchDir side;
    const std::string flag = side / "paused";
    const pid_t pid =
        StartTome(dir, {"checksum", "GOOD.HLZ"},
                  {"LD_PRELOAD=" TOME_PAUSE_SHIM_PATH, "TOME_PAUSE_CALL=write", "TOME_PAUSE_FLAG=" + flag});
    ASSERT_GT(pid, 0);
    for (int waited = 0; waited < 60000 && !FileExists(flag); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(FileExists(flag));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ReadFileBytes(dir / "GOOD.HLZ"), good);
    EXPECT_TRUE(OnlyTheseFiles(dir, 1));
}

// Every bit of a small file with sums flipped, one file each: tome test
// fails every one of them, and unpack never writes a wrong text.
TEST(TomeChecksumTest, EveryFlippedBitFailsTheTest) {
    ScratchDir dir;
    const Bytes file = ReadFileBytes(ChecksumDir() + "/small.HLZ");
    std::filesystem::copy_file(ChecksumDir() + "/small.HLZ", dir / "small.HLZ");
    const std::string text = TomeIn(dir, {"unpack", "-c", "small.HLZ"}).out;
    std::vector<std::string> test = {"test", "-q", "--json"}, unpack = {"unpack", "-q"};
    for (size_t bit = 0; bit < 8 * file.size(); ++bit) {
        Bytes flipped = file;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        const std::string name = "bit" + std::to_string(bit) + ".HLZ";
        WriteFileBytes(dir / name, flipped);
        test.push_back(name);
        unpack.push_back(name);
    }
    const RunResult checked = TomeIn(dir, test);
    EXPECT_EQ(checked.exitCode, 1);
    const nlohmann::json verdicts = nlohmann::json::parse(checked.out);
    ASSERT_EQ(verdicts["files"].size(), 8 * file.size());
    for (const auto& verdict : verdicts["files"])
        EXPECT_EQ(verdict["ok"], false) << verdict["file"];
    TomeIn(dir, unpack);
    for (size_t bit = 0; bit < 8 * file.size(); ++bit) {
        const std::string out = dir / ("bit" + std::to_string(bit) + ".HLP");
        if (FileExists(out)) {
            EXPECT_EQ(ReadFileText(out), text) << "bit " << bit;
        }
    }
}

// A corpus file cut short by a few bytes and by half: list works, a chapter
// in a whole block shows exactly, unpack --keep-going gives the text of every
// whole block and names the rest; the cut is named once, and exit code 1.
TEST(TomeChecksumTest, ACutFileStillGivesWhatIsWhole) {
    const std::vector<std::string> corpus = CorpusFiles();
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    ScratchDir dir;
    std::filesystem::copy_file(corpus.front(), dir / "text.txt");
    ASSERT_EQ(TomeIn(dir, {"pack", "-q", "text.txt", "-o", "whole.HLZ"}).exitCode, 0);
    const Bytes whole = ReadFileBytes(dir / "whole.HLZ");
    const std::string text = TomeIn(dir, {"unpack", "-c", "whole.HLZ"}).out;
    const RunResult names = TomeIn(dir, {"list", "--names", "whole.HLZ"});
    const std::string firstChapter = Split(names.out, '\n').front();
    for (size_t cut : {whole.size() - 10, whole.size() / 2}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        WriteFileBytes(dir / "cut.HLZ", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        // The index's own line counts: those of the chapters whose text is
        // lost cannot be counted as unpack would write them.
        const RunResult list = TomeIn(dir, {"list", "--numbering", "stored", "cut.HLZ"});
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_EQ(list.out, TomeIn(dir, {"list", "--numbering", "stored", "whole.HLZ"}).out);
        EXPECT_EQ(TomeIn(dir, {"list", "cut.HLZ"}).exitCode, 1);
        ASSERT_EQ(Split(list.err, '\n').size(), 2u) << list.err;  // one line
        const std::string cutLine = list.err;
        EXPECT_EQ(cutLine.rfind("tome: cut.HLZ: File is truncated in block ", 0), 0u) << cutLine;

        const RunResult show = TomeIn(dir, {"show", "cut.HLZ", firstChapter});
        EXPECT_EQ(show.exitCode, 1);
        EXPECT_EQ(show.out, TomeIn(dir, {"show", "whole.HLZ", firstChapter}).out);
        EXPECT_EQ(show.err, cutLine);

        const RunResult plain = TomeIn(dir, {"unpack", "-c", "cut.HLZ"});
        EXPECT_EQ(plain.exitCode, 1);
        EXPECT_EQ(plain.err, cutLine);
        const RunResult kept = TomeIn(dir, {"unpack", "-f", "--keep-going", "cut.HLZ", "-o", "kept.txt"});
        EXPECT_EQ(kept.exitCode, 1);
        const std::string salvaged = ReadFileText(dir / "kept.txt");
        ASSERT_GT(salvaged.size(), 2u);
        EXPECT_LT(salvaged.size(), text.size());
        EXPECT_EQ(text.substr(0, salvaged.size() - 2), salvaged.substr(0, salvaged.size() - 2));
        const std::vector<std::string> report = Split(kept.err, '\n');
        ASSERT_EQ(report.size(), 4u) << kept.err;
        EXPECT_EQ(report[0] + "\n", cutLine);
        EXPECT_NE(report[1].find(" missing, text bytes "), std::string::npos) << report[1];
        EXPECT_NE(report[1].find("left out (chapter"), std::string::npos) << report[1];
        EXPECT_NE(report[2].find("left out of kept.txt"), std::string::npos) << report[2];
    }
}

}  // namespace
}  // namespace tome::test
