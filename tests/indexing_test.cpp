// The indexing phase run on files in a scratch folder: a hand-worked indexed
// help file compared byte for byte, the edge cases of headings and long
// lines, the failures that stop the phase, the block-size
// switch, and the structure of the indexed file of every real help text.
#include "phases/indexing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/help_format.h"
#include "fuzz/line_model.h"
#include "indexer/block_size_switch.h"
#include "indexer/tomepk_phases.h"
#include "io/buffered_file.h"
#include "tests/test_support.h"

namespace tome {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::ScratchDir;

struct IndexRun {
    std::string hlx;     // the indexed help file
    std::string hlc;     // the text file the phase leaves behind
    std::string screen;  // the chapter progress
    int64_t originalSize = 0;
};

// Opens the three files as TOMEPK does and runs the phase on them.
IndexRun RunIndexing(const std::string& input) {
    ScratchDir dir;
    test::WriteFileText(dir / "IN.TXT", input);
    BufferedFile inputFile, textFile, indexFile;
    IndexRun run;
    EXPECT_EQ(BufOpen(dir / "IN.TXT", BufModeRead, inputFile, BufRecordSize), BufOk);
    EXPECT_EQ(BufOpen(dir / "IN.HLC", BufModeCreate, textFile, BufRecordSize), BufOk);
    EXPECT_EQ(BufOpen(dir / "IN.HLX", BufModeCreate, indexFile, BufRecordSize), BufOk);
    testing::internal::CaptureStdout();
    IndexOrStop(inputFile, textFile, indexFile, dir / "IN.HLC", run.originalSize);
    run.screen = testing::internal::GetCapturedStdout();
    run.hlx = test::ReadFileText(dir / "IN.HLX");
    run.hlc = test::ReadFileText(dir / "IN.HLC");
    return run;
}

uint32_t Le(const std::string& bytes, size_t at, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
}

// The fields of record k, read straight from the file's bytes.
struct RecordView {
    std::string name;   // the name's own characters
    std::string field;  // all 20 bytes of the name field
    int32_t textOffset;
    uint16_t lineCount;
};

RecordView RecordAt(const std::string& hlx, size_t k) {
    size_t at = 27 * k;
    RecordView r;
    size_t length = static_cast<uint8_t>(hlx.at(at));
    r.field = hlx.substr(at + 1, 20);
    r.name = r.field.substr(0, length);
    r.textOffset = static_cast<int32_t>(Le(hlx, at + 21, 4));
    r.lineCount = static_cast<uint16_t>(Le(hlx, at + 25, 2));
    return r;
}

// Worked by hand. Text file offsets: "Preamble" 0, the Intro heading 9, body
// 27, the 25-character heading 32, "\fAb" 59, "\f" 63, "\f tail words" 65,
// "x" 78; 80 bytes. Five headings make six records, so the text starts at
// 162. A shorter name leaves the tail of the 20-character one in the field,
// and the format name's 18 characters leave its last two ("ST").
TEST(IndexingTest, HandWorkedFileByteForByte) {
    const std::string input =
        "Preamble\r\n"
        "\fIntro  The start\r\n"
        "body\r\n"
        "\fABCDEFGHIJKLMNOPQRSTUVWXY\r\n"
        "\fAb\r\n"
        "\f\r\n"
        "\f tail words\r\n"
        "x\r\n";
    const std::string text =
        "Preamble\r\fIntro  The start\rbody\r\fABCDEFGHIJKLMNOPQRSTUVWXY\r\fAb\r\f\r\f tail words\rx\r";
    const std::string expected =
        // 0: format record
        "\x12"
        "!ORVYN FORMAT 2.0!ST"
        "\xa2\0\0\0"
        "\x02\0"s
        // 1: Intro, offset 9, heading and body
        "\x05"
        "Intro\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
        "\x09\0\0\0"
        "\x02\0"s
        // 2: the first 20 of 25 characters, offset 32, one line
        "\x14"
        "ABCDEFGHIJKLMNOPQRST"
        "\x20\0\0\0"
        "\x01\0"s
        // 3: "Ab" over the earlier name, offset 59
        "\x02"
        "AbCDEFGHIJKLMNOPQRST"
        "\x3b\0\0\0"
        "\x01\0"s
        // 4: form feed alone, empty name, offset 63
        "\0"
        "AbCDEFGHIJKLMNOPQRST"
        "\x3f\0\0\0"
        "\x01\0"s
        // 5: form feed and a blank, empty name, offset 65, two lines
        "\0"
        "AbCDEFGHIJKLMNOPQRST"
        "\x41\0\0\0"
        "\x02\0"s +
        text;
    IndexRun run = RunIndexing(input);
    EXPECT_EQ(run.hlx, expected);
    EXPECT_EQ(run.hlc, text);
    EXPECT_EQ(run.screen, "Chapter 1\rChapter 2\rChapter 3\rChapter 4\rChapter 5\r");
    EXPECT_EQ(run.originalSize, 72 + 8 * 3);  // 72 characters in 8 lines

    // The record layout read back through ParseRecord agrees with the bytes.
    IndexRecord format = ParseRecord(reinterpret_cast<const uint8_t*>(expected.data()));
    EXPECT_EQ(format.nameLength, 18);
    EXPECT_EQ(format.textOffset, 162);
    EXPECT_EQ(format.lineCount, 2);
    uint8_t again[RecordSize];
    SerializeRecord(format, again);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), RecordSize), expected.substr(0, 27));
}

const std::string EmptyFormatName = "\x12!ORVYN FORMAT 2.0!\0\0"s;

TEST(IndexingTest, EmptyInputIsTheFormatRecordAlone) {
    IndexRun run = RunIndexing("");
    EXPECT_EQ(run.hlx, EmptyFormatName + "\x1b\0\0\0\0\0"s);
    EXPECT_EQ(run.hlc, "");
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(run.originalSize, 0);
}

TEST(IndexingTest, NoHeadingCountsEveryLine) {
    // The last line has no line end; it is still a line.
    IndexRun run = RunIndexing("one\r\ntwo\rthree");
    EXPECT_EQ(run.hlx, EmptyFormatName + "\x1b\0\0\0\x03\0"s + "one\rtwo\rthree\r");
    EXPECT_EQ(run.originalSize, 6 + 6 + 8);
}

TEST(IndexingTest, HeadingOnTheFirstLineStartsAtOffsetZero) {
    IndexRun run = RunIndexing("\fA b\r\nline\r\n");
    ASSERT_EQ(run.hlx.size(), 54u + 10);
    EXPECT_EQ(RecordAt(run.hlx, 0).textOffset, 54);
    EXPECT_EQ(RecordAt(run.hlx, 0).lineCount, 2);
    EXPECT_EQ(RecordAt(run.hlx, 1).name, "A");
    EXPECT_EQ(RecordAt(run.hlx, 1).textOffset, 0);
    EXPECT_EQ(RecordAt(run.hlx, 1).lineCount, 2);
}

TEST(IndexingTest, LongLineArrivesInPiecesAndTheSecondMayBeAHeading) {
    const std::string first(254, 'a');
    const std::string second = "\fNext" + std::string(41, 'b');  // 300 characters in all
    IndexRun run = RunIndexing(first + second + "\r\nz\r\n");
    EXPECT_EQ(run.hlc, first + "\r" + second + "\rz\r");
    RecordView chapter = RecordAt(run.hlx, 1);
    EXPECT_EQ(chapter.name, "Next" + std::string(16, 'b'));
    EXPECT_EQ(chapter.textOffset, 255);
    EXPECT_EQ(chapter.lineCount, 2);
    EXPECT_EQ(RecordAt(run.hlx, 0).textOffset, 54);
    EXPECT_EQ(run.originalSize, 257 + 49 + 4);
}

TEST(IndexingTest, LineOfExactly254IsFollowedByAnEmptyLine) {
    const std::string line(254, 'a');
    IndexRun run = RunIndexing(line + "\r\nb\r\n");
    EXPECT_EQ(run.hlc, line + "\r\rb\r");
    EXPECT_EQ(RecordAt(run.hlx, 0).lineCount, 3);
    EXPECT_EQ(run.originalSize, 257 + 3 + 4);
}

TEST(IndexingTest, TenLinesOfSevenGiveOriginalSize100) {
    std::string input;
    for (int i = 0; i < 10; ++i)
        input += "1234567\r\n";
    EXPECT_EQ(RunIndexing(input).originalSize, 100);
}

// 27 x 2501 = 67527 does not fit 16 bits: the text offset must not wrap.
TEST(IndexingTest, MoreThan2427RecordsKeepTheRightTextOffset) {
    const int headings = 2500;
    std::string input;
    for (int i = 0; i < headings; ++i)
        input += "\fH\r\n";
    IndexRun run = RunIndexing(input);
    const int32_t indexSize = 27 * (headings + 1);
    ASSERT_EQ(run.hlx.size(), static_cast<size_t>(indexSize + 3 * headings));
    EXPECT_EQ(RecordAt(run.hlx, 0).textOffset, indexSize);
    EXPECT_EQ(RecordAt(run.hlx, 2500).textOffset, 3 * 2499);
    EXPECT_EQ(run.hlx.substr(static_cast<size_t>(indexSize), 3), "\fH\r");
    EXPECT_TRUE(run.screen.ends_with("Chapter 2499\rChapter 2500\r"));
}

TEST(IndexingTest, ChapterOfMoreThan65535LinesStoresTheMaximum) {
    std::string input = "\fBig\r\n";
    for (int i = 0; i < 70000; ++i)
        input += "\r\n";
    input += "\fEnd\r\n";
    IndexRun run = RunIndexing(input);
    EXPECT_EQ(RecordAt(run.hlx, 1).lineCount, 65535);
    EXPECT_EQ(RecordAt(run.hlx, 2).textOffset, 5 + 70000);
    EXPECT_EQ(RecordAt(run.hlx, 2).lineCount, 1);
}

// --- Failures that stop the phase -------------------------------------------

// The body of a child process: runs the phase with its standard output in
// screenFile. FatalError ends the child; otherwise it ends with 0 (or 99 when
// a file could not be opened).
void RunPhaseInChild(const std::string& inputName, const std::string& textName, const std::string& indexName,
                     const std::string& reopenName, const std::string& screenFile) {
    int fd = open(screenFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    BufferedFile in, text, index;
    if (BufOpen(inputName, BufModeRead, in, BufRecordSize) != BufOk ||
        BufOpen(textName, BufModeCreate, text, BufRecordSize) != BufOk ||
        BufOpen(indexName, BufModeCreate, index, BufRecordSize) != BufOk) {
        _exit(99);
    }
    int64_t originalSize = 0;
    IndexOrStop(in, text, index, reopenName, originalSize);
    _exit(0);
}

// Runs the phase in a forked child (the default death-test style, so the
// child sees the same scratch folder) that must end with exit code 1;
// returns its screen output.
std::string ScreenOfFailingPhase(const std::string& inputName, const std::string& textName,
                                 const std::string& indexName, const std::string& reopenName) {
    ScratchDir dir;
    const std::string screenFile = dir / "screen";
    EXPECT_EXIT(RunPhaseInChild(inputName, textName, indexName, reopenName, screenFile),
                testing::ExitedWithCode(1), "");
    return test::FileExists(screenFile) ? test::ReadFileText(screenFile) : "";
}

TEST(IndexingFailureTest, EachFileFailureHasItsMessage) {
    ScratchDir dir;
    test::WriteFileText(dir / "in", "\fA\r\nshort text, still in the buffer at the close\r\n");
    std::filesystem::create_directory(dir / "folder");
    // The text stays in the text file's buffer until its close: the close's
    // flush is the write that fails.
    EXPECT_EQ(ScreenOfFailingPhase(dir / "in", "/dev/full", dir / "x", "/dev/full"),
              "Chapter 1\rError writing to .HLC\r\n");
    // A text file that reads back as a folder: the copy's read fails, and the
    // bell line with the failure's code is the message.
    EXPECT_EQ(ScreenOfFailingPhase(dir / "in", dir / "t2", dir / "x2", dir / "folder"),
              "Chapter 1\r\a\a\aDisk error ready buffer during copy!" + std::to_string(EISDIR) + "\r\n");
    EXPECT_EQ(ScreenOfFailingPhase(dir / "in", dir / "t", "/dev/full", dir / "t"),
              "Chapter 1\rError writing to .HLX\r\n");
    EXPECT_EQ(ScreenOfFailingPhase(dir / "folder", dir / "t", dir / "x", dir / "t"),
              "Error reading input file\r\n");
    EXPECT_EQ(ScreenOfFailingPhase(dir / "in", dir / "t", dir / "x", dir / "missing/t"),
              "Chapter 1\rError opening " + (dir / "missing/t") + "\r\n");
}

// --- Block-size switch -------------------------------------------------------

TEST(BlockSizeSwitchTest, ValidSwitchesAndIgnoredArguments) {
    const struct {
        const char* argument;
        uint16_t blockSize;
    } cases[] = {
        {"", DefaultBlockSize},
        {"8", DefaultBlockSize},
        {"-8", DefaultBlockSize},
        {"x/3", DefaultBlockSize},
        {"/1", 1024},
        {"/15", 15360},
        {"/123", 12288},
        {"/$F", 15360},
        {"/$f", 15360},
        {"/+9", 9216},
        {"/07", 7168},
        {"/ 5", 5120},
        {"/$10", 1024},
        {"/9", 9216},
        {"/15xyz", 15360},
    };
    for (const auto& c : cases) {
        uint16_t blockSize = DefaultBlockSize;
        EXPECT_TRUE(ApplyBlockSizeSwitch(c.argument, blockSize)) << c.argument;
        EXPECT_EQ(blockSize, c.blockSize) << c.argument;
    }
}

TEST(BlockSizeSwitchTest, InvalidSwitches) {
    for (const char* argument : {"/0", "/16", "/", "/x", "/-3", "/-0", "/ ", "/+", "/$", "/$G", "/99", "/1 ",
                                 "/ $", "/1.5", "/$-1", "/1x"}) {
        uint16_t blockSize = DefaultBlockSize;
        EXPECT_FALSE(ApplyBlockSizeSwitch(argument, blockSize)) << argument;
        EXPECT_EQ(blockSize, DefaultBlockSize) << argument;
    }
}

// --- The real help texts -------------------------------------------------------

// How the phase sees a text: the line reader's rules written out on their
// own (the fuzz targets' model), at the stored line limit. A line comes as
// pieces of 254 characters and one last piece (empty when the line is a
// multiple of 254 long, or empty itself).
std::vector<std::string> ModelLines(const std::string& text) {
    return fuzz::SplitLines(reinterpret_cast<const uint8_t*>(text.data()), text.size(), MaxLineLength);
}

TEST(IndexingCorpusTest, IndexMatchesTheText) {
    std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus in " << test::CorpusDir();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string input = test::ReadFileText(file);
        ASSERT_TRUE(input.ends_with("\r\n"));
        IndexRun run = RunIndexing(input);

        // Expected text, chapters and name fields from the model.
        std::vector<std::string> lines = ModelLines(input);
        std::string text;
        int64_t originalSize = 0;
        struct Chapter {
            std::string field;
            size_t nameLength;
            size_t offset;
            size_t lines;
        };
        std::vector<Chapter> chapters{{std::string(20, '\0'), 0, 0, 0}};
        std::string field(20, '\0');
        for (const std::string& line : lines) {
            if (!line.empty() && line[0] == '\f') {
                std::string name = line.substr(1, line.find(' ') - 1).substr(0, 20);
                field.replace(0, name.size(), name);
                chapters.push_back({field, name.size(), text.size(), 0});
            }
            ++chapters.back().lines;
            text += line + "\r";
            originalSize += static_cast<int64_t>(line.size()) + 3;
        }

        const size_t indexSize = 27 * chapters.size();
        ASSERT_GE(run.hlx.size(), indexSize);
        EXPECT_TRUE(run.hlx.substr(indexSize) == text) << "text part differs";
        EXPECT_TRUE(run.hlc == text);
        EXPECT_EQ(run.originalSize, originalSize);
        RecordView format = RecordAt(run.hlx, 0);
        EXPECT_EQ(format.name, "!ORVYN FORMAT 2.0!");
        EXPECT_EQ(format.field.substr(18), chapters.back().field.substr(18));
        EXPECT_EQ(format.textOffset, static_cast<int32_t>(indexSize));
        EXPECT_EQ(format.lineCount, chapters.back().lines);
        for (size_t k = 1; k < chapters.size(); ++k) {
            RecordView r = RecordAt(run.hlx, k);
            EXPECT_EQ(r.field, chapters[k].field) << k;
            EXPECT_EQ(r.name.size(), chapters[k].nameLength) << k;
            EXPECT_EQ(r.textOffset, static_cast<int32_t>(chapters[k].offset)) << k;
            EXPECT_EQ(r.lineCount, chapters[k].lines) << k;
            // The offset points at the heading line, right after a line end.
            size_t at = indexSize + static_cast<size_t>(r.textOffset);
            EXPECT_EQ(run.hlx.at(at), '\f') << k;
            if (r.textOffset > 0) {
                EXPECT_EQ(run.hlx.at(at - 1), '\r') << k;
            }
        }
        EXPECT_EQ(run.screen.substr(run.screen.rfind("Chapter ")),
                  "Chapter " + std::to_string(chapters.size() - 1) + "\r");
    }
}

// The bundled sample is a help text like any other: CR LF line ends, short
// lines, no end-of-text character, and the chapters its introduction lists.
TEST(IndexingCorpusTest, SampleManualIndexesIntoItsChapters) {
    const std::string input = test::ReadFileText(test::SourceDir() + "/sample/MANUAL.TXT");
    ASSERT_TRUE(input.ends_with("\r\n"));
    EXPECT_EQ(input.find('\x1a'), std::string::npos);
    for (const std::string& line : ModelLines(input)) {
        EXPECT_LE(line.size(), 78u) << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
    IndexRun run = RunIndexing(input);
    const std::vector<std::string> names = {"Introduction", "TOMEPK",   "TOMEUN", "Block_size",
                                            "Formats",      "Messages", "Writing"};
    ASSERT_EQ(RecordAt(run.hlx, 0).textOffset, static_cast<int32_t>(27 * (names.size() + 1)));
    for (size_t k = 1; k <= names.size(); ++k)
        EXPECT_EQ(RecordAt(run.hlx, k).name, names[k - 1]);
}

}  // namespace
}  // namespace tome
