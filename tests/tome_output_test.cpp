// Where tome pack and unpack put their bytes: in place on a FIFO or a device
// named directly, never through a symbolic link; never over an existing
// name without -f, nor over the input; under the input's whole name; not
// onto a terminal; with the input's mode and times; file after file when one
// of them fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/pack_commands.h"
#include "tests/tome_run.h"

namespace tome::test {
namespace {

// A form feed starts a chapter here, so the text has a preamble and two chapters. Its line ends
// are CR LF and its lines short, so unpacking must give back exactly these bytes.
const std::string Text = "Preamble\r\n\fFirst chapter\r\nline one\r\n\fSecond\r\nline two\r\n";

// TOMEPK's bytes and the text TOMEUN gives back, the two outputs checked.
struct Expected {
    Bytes packed;
    Bytes text;
};

// Packs under the name REF, so the reference never collides with the HELP files the tests hand to
// tome. It leaves REF.TXT and REF.HLZ in the folder, and a test that lists the folder has to count
// them.
Expected Reference(const ScratchDir& dir) {
    Expected expected;
    expected.packed = ReadFileBytes(PackWithTomepk(dir, Text, "REF"));
    expected.text = ToBytes(Text);
    return expected;
}

// One command per output kind: pack HELP.TXT or unpack HELP.HLZ onto path.
struct Direction {
    const char* name;
    std::vector<std::string> args;
    // A pointer to member, so the table can be built before any Expected exists. Each test fills
    // its own Expected, and expected.*direction.bytes then picks the packed bytes or the text.
    Bytes Expected::*bytes;
};

const Direction Directions[] = {
    {"pack", {"pack", "HELP.TXT"}, &Expected::packed},
    {"unpack", {"unpack", "HELP.HLZ"}, &Expected::text},
};

// Runs tome inside the scratch folder, so arguments can be bare names and the messages compared
// below hold bare names too.
RunResult TomeIn(const ScratchDir& dir, std::vector<std::string> args) {
    RunOptions options;
    options.cwd = dir.path;
    return Tome(args, options);
}

// Takes args by value and extends the copy, so a table row can be used for several runs.
// With({"pack", "HELP.TXT"}, {"-o", "fifo"}) gives pack HELP.TXT -o fifo.
std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// Leaves exactly HELP.TXT and HELP.HLZ in the folder, both holding Text. Because HELP.HLZ is
// already there, a plain pack HELP.TXT finds its default output name taken.
void PrepareInputs(const ScratchDir& dir) {
    WriteFileText(dir / "HELP.TXT", Text);
    PackWithTomepk(dir, Text, "HELP");
}

// Both ends of the FIFO have to be open at once: this thread waits for tome to end while a second
// one reads what tome writes.
TEST(TomeOutputTest, AFifoGetsTheBytesAndStaysAFifo) {
    for (const Direction& direction : Directions) {
        SCOPED_TRACE(direction.name);
        ScratchDir dir;
        const Expected expected = Reference(dir);
        PrepareInputs(dir);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        Bytes received;
        // Started before tome, because opening a FIFO for writing blocks until a reader has it
        // open, and TomeIn returns only when the run is over.
        std::thread reader([&] {
            const int fd = open((dir / "fifo").c_str(), O_RDONLY);
            char piece[4096];
            // read gives 0 once the writer has closed its end, which ends the loop. A failed open
            // skips the loop and leaves received empty, so the comparison of bytes fails.
            for (ssize_t got; fd >= 0 && (got = read(fd, piece, sizeof piece)) > 0;)
                received.insert(received.end(), piece, piece + got);
            if (fd >= 0) close(fd);
        });
        RunResult run = TomeIn(dir, With(direction.args, {"-o", "fifo"}));
        // received belongs to the reader thread until this join; comparing it earlier would be a
        // data race and could miss the last piece.
        reader.join();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(received, expected.*direction.bytes);
        EXPECT_TRUE(S_ISFIFO(StatOf(dir / "fifo", false).st_mode));
        // The full listing shows that no temporary file stayed behind and that unpack did not also
        // write its default HELP.HLP.
        EXPECT_EQ(FolderNames(dir.path),
                  (std::vector<std::string>{"HELP.HLZ", "HELP.TXT", "REF.HLZ", "REF.TXT", "fifo"}));
    }
}

// A device node of our own in the scratch folder (the null device's
// numbers), never one of the machine's.
TEST(TomeOutputTest, ACharacterDeviceStaysADevice) {
    // A skip, not a failure: without the right to make device nodes the test has nothing to write
    // to.
    if (!IsRoot()) GTEST_SKIP() << "mknod needs root";
    for (const Direction& direction : Directions) {
        SCOPED_TRACE(direction.name);
        ScratchDir dir;
        PrepareInputs(dir);
        const std::string node = dir / "null";
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        // On a file system mounted nodev, mknod succeeds but opening the node fails. Trying it
        // here keeps that limit of the machine from looking like an error of tome.
        const int probe = open(node.c_str(), O_WRONLY);
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev)";
        close(probe);
        RunResult run = TomeIn(dir, With(direction.args, {"-o", "null"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Looks at the node itself. The type alone would not notice a different device put in its
        // place, so the device numbers are compared as well.
        const struct stat info = StatOf(node, false);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(info.st_rdev, makedev(1, 3));
        // Even with -f a device is written, not replaced.
        run = TomeIn(dir, With(direction.args, {"-f", "-o", "null"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(S_ISCHR(StatOf(node, false).st_mode));
    }
}

// A symbolic link at the output name is an existing name, dangling or not:
// refused without -f; with -f the link itself is replaced by the output and
// what it pointed to stays as it was (a dangling link's target is never
// created). A FIFO reached through a link is no exception.
TEST(TomeOutputTest, ASymbolicLinkIsReplacedNeverFollowed) {
    for (const Direction& direction : Directions) {
        SCOPED_TRACE(direction.name);
        ScratchDir dir;
        const Expected expected = Reference(dir);
        PrepareInputs(dir);
        std::filesystem::create_directory(dir / "sub");
        WriteFileText(dir / "sub/target", "old");
        ASSERT_EQ(mkfifo((dir / "sub/fifo").c_str(), 0644), 0);
        std::filesystem::create_symlink("sub/target", dir / "link");
        std::filesystem::create_symlink("sub/new", dir / "dangling");
        std::filesystem::create_symlink("sub/fifo", dir / "tofifo");

        for (const char* link : {"link", "dangling", "tofifo"}) {
            SCOPED_TRACE(link);
            RunResult refused = TomeIn(dir, With(direction.args, {"-o", link}));
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.err, std::string("tome: ") + link +
                                       " already exists; not overwritten (use -f to overwrite)\n");
            EXPECT_TRUE(S_ISLNK(StatOf(dir / link, false).st_mode));

            RunResult run = TomeIn(dir, With(direction.args, {"-f", "-o", link}));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(S_ISREG(StatOf(dir / link, false).st_mode));
            EXPECT_EQ(ReadFileBytes(dir / link), expected.*direction.bytes);
        }
        EXPECT_EQ(ReadFileText(dir / "sub/target"), "old");
        EXPECT_TRUE(S_ISFIFO(StatOf(dir / "sub/fifo", false).st_mode));
        EXPECT_EQ(FolderNames(dir / "sub"), (std::vector<std::string>{"fifo", "target"}));
    }
}

// Each case runs twice over the same file: first refused with the old content intact, then with
// --force and the new bytes in place.
TEST(TomeOutputTest, AnExistingOutputIsReplacedOnlyWithForce) {
    ScratchDir dir;
    const Expected expected = Reference(dir);
    PrepareInputs(dir);
    // The middle row gives no -o and so covers unpack's default name, HELP.HLP; the other two name
    // their output.
    const struct {
        std::vector<std::string> args;
        const char* output;
        Bytes Expected::*bytes;
    } cases[] = {
        {{"pack", "HELP.TXT", "-o", "OUT"}, "OUT", &Expected::packed},
        {{"unpack", "HELP.HLZ"}, "HELP.HLP", &Expected::text},
        {{"unpack", "HELP.HLZ", "-o", "OUT"}, "OUT", &Expected::text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        // Written anew for each case, since the forced run of an earlier case has already replaced
        // OUT.
        WriteFileText(dir / c.output, "keep me");
        RunResult run = TomeIn(dir, c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, std::string("tome: ") + c.output +
                               " already exists; not overwritten (use -f to overwrite)\n");
        EXPECT_EQ(ReadFileText(dir / c.output), "keep me");
        // With puts --force after the file names, so this also needs options to be accepted behind
        // the operands.
        run = TomeIn(dir, With(c.args, {"--force"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFileBytes(dir / c.output), expected.*c.bytes);
    }
    // The default name of pack, too; and -f never writes over the input.
    RunResult again = TomeIn(dir, {"pack", "HELP.TXT"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("HELP.HLZ already exists"), std::string::npos);
    // Here -f is given and the run must still fail: force covers an existing output, but not the
    // file being read.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "-f", "HELP.TXT", "-o", "HELP.TXT"}, {"unpack", "-f", "HELP.HLZ", "-o", "HELP.HLZ"}}) {
        RunResult run = TomeIn(dir, args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("is the input file; not overwritten"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFileText(dir / "HELP.TXT"), Text);
}

// Names cut to eight characters would send chapter1 and chapter10 to one
// file; the whole name keeps them apart.
TEST(TomeOutputTest, DefaultNamesKeepTheWholeName) {
    // Only the last extension is replaced: a.tar.txt becomes a.tar.HLZ. A leading dot does not
    // begin an extension, so .profile becomes .profile.HLZ, and neither does a dot in a folder
    // name, so dir.d/file becomes dir.d/file.HLZ.
    const struct {
        const char* input;
        const char* packed;
        const char* unpacked;
    } cases[] = {
        {"notes.txt", "notes.HLZ", "notes.HLP"},
        {"chapter1.txt", "chapter1.HLZ", "chapter1.HLP"},
        {"chapter10.txt", "chapter10.HLZ", "chapter10.HLP"},
        {".hidden.txt", ".hidden.HLZ", ".hidden.HLP"},
        {".profile", ".profile.HLZ", ".profile.HLP"},
        {"lic-GPL-1.txt", "lic-GPL-1.HLZ", "lic-GPL-1.HLP"},
        {"Übersicht-説明書.txt", "Übersicht-説明書.HLZ", "Übersicht-説明書.HLP"},
        {"README", "README.HLZ", "README.HLP"},
        {"a.tar.txt", "a.tar.HLZ", "a.tar.HLP"},
        {"dir.d/file", "dir.d/file.HLZ", "dir.d/file.HLP"},
    };
    ScratchDir dir;
    std::filesystem::create_directory(dir / "dir.d");
    std::vector<std::string> packArgs = {"pack"}, unpackArgs = {"unpack"};
    for (const auto& c : cases) {
        EXPECT_EQ(cli::OutputName(c.input, ".HLZ"), c.packed);
        // Each text carries its own file name as the chapter title, so an output written under
        // another input's name shows up as a wrong text at the end.
        WriteFileText(dir / c.input, std::string("\f") + c.input + "\r\ntext\r\n");
        packArgs.push_back(c.input);
        unpackArgs.push_back(c.packed);
    }
    // All inputs go through one run, where two of them mapped to the same output would get in each
    // other's way.
    RunResult pack = TomeIn(dir, packArgs);
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    RunResult unpack = TomeIn(dir, unpackArgs);
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    for (const auto& c : cases) {
        EXPECT_EQ(ReadFileText(dir / c.unpacked), std::string("\f") + c.input + "\r\ntext\r\n") << c.input;
    }
}

// Packed data is refused in both directions, written to a terminal or read from one, unless -f is
// given; unpacked text may be shown.
TEST(TomeOutputTest, TerminalsGetNoCompressedData) {
    ScratchDir dir;
    PrepareInputs(dir);
    const struct {
        std::vector<std::string> args;
        const char* refusal;  // nullptr: the run succeeds
    } cases[] = {
        {{"pack", "-c", "HELP.TXT"}, "tome: compressed data not written to a terminal (use -f to force)"},
        {{"pack", "HELP.TXT", "-o", "-"},
         "tome: compressed data not written to a terminal (use -f to force)"},
        {{"unpack", "-"}, "tome: compressed data not read from a terminal (use -f to force)"},
        {{"list", "-"}, "tome: standard input: compressed data not read from a terminal (use -f to force)"},
        {{"unpack", "-c", "HELP.HLZ"}, nullptr},  // text is fine on a terminal
        {{"pack", "-c", "-f", "HELP.TXT"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        TerminalOptions options;
        options.cwd = dir.path;
        TerminalResult run = TomeInTerminal(c.args, options);
        if (c.refusal == nullptr) {
            // For the runs that succeed, only the exit code and the presence of some output are
            // checked, not the bytes on the screen.
            EXPECT_EQ(run.exitCode, 0) << run.screen;
            EXPECT_FALSE(run.screen.empty());
        } else {
            EXPECT_EQ(run.exitCode, 1);
            // The refusal has to be all that is on the screen, so not even a first piece of packed
            // data may come before it.
            EXPECT_EQ(run.screen, std::string(c.refusal) + "\n");
        }
    }
    // Neither the refused runs nor those with -c may create a file, and "-o -" must mean standard
    // output, not a file named "-".
    EXPECT_EQ(FolderNames(dir.path), (std::vector<std::string>{"HELP.HLZ", "HELP.TXT"}));
}

TEST(TomeOutputTest, OutputsKeepTheInputsModeAndTimes) {
    ScratchDir dir;
    PrepareInputs(dir);
    // The first entry is the access time, the second the modification time. The 500 nanoseconds
    // would be lost if only whole seconds were copied.
    const struct timespec when[2] = {{981173106, 0}, {981173106, 500}};  // 2001-02-03
    for (const char* input : {"HELP.TXT", "HELP.HLZ"}) {
        // 0640 differs from the 0644 a new file gets under the common mask 022, so a match shows
        // that the mode was copied.
        ASSERT_EQ(chmod((dir / input).c_str(), 0640), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / input).c_str(), when, 0), 0);
    }
    ASSERT_EQ(TomeIn(dir, {"pack", "HELP.TXT", "-o", "NEW.HLZ"}).exitCode, 0);
    ASSERT_EQ(TomeIn(dir, {"unpack", "HELP.HLZ"}).exitCode, 0);
    for (const char* output : {"NEW.HLZ", "HELP.HLP"}) {
        const struct stat info = StatOf(dir / output);
        EXPECT_EQ(info.st_mode & 07777, 0640u) << output;
        // Only the modification time is compared; reading a file can move its access time.
        EXPECT_EQ(info.st_mtim.tv_sec, when[1].tv_sec) << output;
        EXPECT_EQ(info.st_mtim.tv_nsec, when[1].tv_nsec) << output;
    }
    // From standard input: the mode of any new file, and the time of now.
    RunOptions piped;
    piped.cwd = dir.path;
    piped.stdinText = Text;
    ASSERT_EQ(Tome({"pack", "-", "-o", "PIPED.HLZ"}, piped).exitCode, 0);
    // umask can be read only by setting it, so the old mask is put back at once. The child
    // inherits the same mask; with 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(StatOf(dir / "PIPED.HLZ").st_mode & 07777, 0666u & ~mask);
    EXPECT_GT(StatOf(dir / "PIPED.HLZ").st_mtim.tv_sec, when[1].tv_sec);
}

TEST(TomeOutputTest, ManyFilesGoOnAfterAFailure) {
    ScratchDir dir;
    WriteFileText(dir / "a.txt", "\fA\r\nalpha\r\n");
    WriteFileText(dir / "b.txt", "\fB\r\nbeta\r\n");
    RunResult pack = TomeIn(dir, {"pack", "-v", "a.txt", "missing.txt", "b.txt"});
    EXPECT_EQ(pack.exitCode, 1);
    EXPECT_TRUE(FileExists(dir / "a.HLZ"));
    EXPECT_TRUE(FileExists(dir / "b.HLZ"));
    EXPECT_NE(pack.err.find("tome: Cannot open missing.txt: No such file or directory\n"), std::string::npos);
    // A text this short grows: said so, not as "0.0% saved".
    EXPECT_NE(pack.err.find("a.txt: 11 bytes, packed 69 bytes (527.3% larger) -> a.HLZ\n"), std::string::npos)
        << pack.err;
    EXPECT_NE(pack.err.find("-> b.HLZ\n"), std::string::npos) << pack.err;

    WriteFileText(dir / "bad.HLZ", "these are notes, not a help file\r\n");
    RunResult unpack = TomeIn(dir, {"unpack", "-c", "a.HLZ", "bad.HLZ", "b.HLZ"});
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_EQ(unpack.out, "\fA\r\nalpha\r\n\fB\r\nbeta\r\n");  // as zcat joins them
    EXPECT_EQ(unpack.err, "tome: bad.HLZ: Not a compressed help file (wrong magic)\n");

    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"pack", "-c", "a.txt", "b.txt"},
         "tome: -c: a compressed help file holds one text; give one input\n"},
        {{"pack", "a.txt", "b.txt", "-o", "x"}, "tome: -o: one output for 2 inputs\n"},
        {{"unpack", "-", "-"}, "tome: -: standard input can be read once\n"},
        {{"pack", "--lf", "--crlf", "a.txt"}, "tome: --lf and --crlf: choose one\n"},
    };
    for (const auto& c : usage) {
        RunResult run = TomeIn(dir, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.message);
    }
}

// One run never writes one output twice (the second input would replace the
// first) nor appends to its own input through standard output: both are
// refused before anything is written.
TEST(TomeOutputTest, NoOutputTwiceNorOverAnInputThroughStandardOutput) {
    ScratchDir dir;
    WriteFileText(dir / "notes.txt", "\fA\r\nalpha\r\n");
    WriteFileText(dir / "notes.doc", "\fB\r\nbeta\r\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } twice[] = {
        {{"pack", "-f", "notes.txt", "notes.doc"},
         "tome: notes.HLZ: the output of both notes.txt and notes.doc; nothing written\n"},
        {{"pack", "notes.txt", "./notes.txt"},
         "tome: ./notes.HLZ: the output of both notes.txt and ./notes.txt; nothing written\n"},
    };
    for (const auto& c : twice) {
        RunResult run = TomeIn(dir, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(FolderNames(dir.path), (std::vector<std::string>{"notes.doc", "notes.txt"}));
    }
    ASSERT_EQ(TomeIn(dir, {"pack", "notes.txt"}).exitCode, 0);
    EXPECT_EQ(TomeIn(dir, {"unpack", "notes.HLZ", "./notes.HLZ"}).exitCode, 2);
    // Standard output takes several.
    EXPECT_EQ(TomeIn(dir, {"unpack", "-c", "notes.HLZ", "notes.HLZ"}).out,
              "\fA\r\nalpha\r\n\fA\r\nalpha\r\n");

    const std::string packed = ReadFileText(dir / "notes.HLZ");
    const struct {
        const char* command;
        const char* file;
        const char* message;
    } appended[] = {
        {"tome pack -c notes.txt >> notes.txt", "notes.txt",
         "tome: notes.txt: standard output is the input file; not written\n"},
        {"tome pack -c - < notes.txt >> notes.txt", "notes.txt",
         "tome: standard input: standard output is the input file; not written\n"},
        {"tome unpack -c notes.HLZ >> notes.HLZ", "notes.HLZ",
         "tome: notes.HLZ: standard output is the input file; not written\n"},
    };
    for (const auto& c : appended) {
        SCOPED_TRACE(c.command);
        const std::string before = ReadFileText(dir / c.file);
        RunOptions options;
        options.cwd = dir.path;
        const std::string tomeDir = TomePath().substr(0, TomePath().rfind('/'));
        RunResult run = RunProgram("/bin/sh", {"-c", "PATH='" + tomeDir + "':$PATH; " + c.command}, options);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(ReadFileText(dir / c.file), before);
    }
    EXPECT_EQ(ReadFileText(dir / "notes.HLZ"), packed);
}

// An interrupted run removes its temporary file and leaves no output. The
// run is stopped in its first read of the text, after the temporary output
// was created (the survey before it reads with pread), so the interruption
// lands mid-run however fast the machine is.
TEST(TomeOutputTest, AnInterruptedRunLeavesNothing) {
    if (SanitizedBuild) GTEST_SKIP() << "the pause library cannot be preloaded under AddressSanitizer";
    ScratchDir dir, side;
    WriteFileBytes(dir / "big.txt", RandomText(4, 1 << 20));
    const std::string program = TomePath(), input = dir / "big.txt", output = dir / "big.HLZ";
    const std::string flag = side / "paused";
    const ExecVectors exec(program, {"pack", "-j", "1", input},
                           {"LD_PRELOAD=" TOME_PAUSE_SHIM_PATH, "TOME_PAUSE_CALL=read",
                            "TOME_PAUSE_FILE=/big.txt", "TOME_PAUSE_FLAG=" + flag});
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attributes, exec.argv.data(), exec.envp.data()),
              0);
    posix_spawnattr_destroy(&attributes);
    // The run has its output open: an unnamed file in the folder, or a
    // temporary name where the file system has none.
    auto outputOpen = [&] {
        if (FolderNames(dir.path).size() >= 2) return true;
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
            if (target.rfind(dir.path + "/", 0) == 0 && target.find("big.txt") == std::string::npos)
                return true;
        }
        return false;
    };
    // Until the run stops in its read (a minute only turns a hang into a failure).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FileExists(flag) && std::chrono::steady_clock::now() < giveUp)
        usleep(1000);
    EXPECT_TRUE(FileExists(flag)) << "the run never reached its read of the text";
    EXPECT_TRUE(outputOpen()) << "the temporary output is there";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    unlink(flag.c_str());
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was interrupted";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(FileExists(output));
    EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{"big.txt"});
}

}  // namespace
}  // namespace tome::test
