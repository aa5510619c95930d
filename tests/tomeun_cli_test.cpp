// The built programs as a user meets them: the screen of complete runs of
// TOMEPK and TOMEUN, TOMEUN's file names, and every kind of bad input, name
// clash and full disk, each with its message and exit code, the input left
// as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/container_format.h"
#include "indexer/statistics.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// A help text with a preamble and `chapters` chapters of short lines of
// varied length (some empty), every line ended by CR LF.
std::string MakeHelpText(uint64_t seed, int chapters, int linesPerChapter) {
    // Asks for 40 bytes per line although a line takes at most 30 plus a gap of 1. The spare
    // leaves enough pool once the CR and LF bytes have been dropped.
    Bytes words = RandomText(seed, static_cast<size_t>(chapters * linesPerChapter * 40 + 200));
    std::string pool;
    for (uint8_t b : words) {
        // A stray CR or LF inside a line would break it in two and upset the line counts and file
        // sizes that the tests compute from this text.
        if (b != '\r' && b != '\n') pool += static_cast<char>(b);
    }
    std::string text = "Preamble line\r\n\r\n";
    size_t at = 0;
    for (int c = 1; c <= chapters; ++c) {
        // The form feed marks the heading. Its literal is split from "Chapter" because a hex
        // escape takes in every hex digit that follows, and the C would be read as one.
        text +=
            "\x0c"
            "Chapter" +
            std::to_string(c) + "  about things\r\n";
        for (int l = 0; l < linesPerChapter; ++l) {
            size_t length = static_cast<size_t>((l * 7 + c * 3) % 31);
            // The start is kept at least 40 short of the pool's end, so substr can deliver the
            // full length, 30 at most. The pool must be longer than 40 bytes or the modulus breaks
            // down.
            text += pool.substr(at % (pool.size() - 40), length) + "\r\n";
            at += length + 1;
        }
    }
    return text;
}

// Counts LF characters, which for the texts made here equals the number of CR LF line ends. A last
// line without LF would not be counted.
size_t CountLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Paths are relative to the folder and include subfolders as entries of their own, without a
// trailing slash. Directory iteration has no fixed order, hence the sort; expected lists must be
// sorted too.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        names.push_back(std::filesystem::relative(entry.path(), path).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The progress marks as they appear in the captured output, one \x01 character each.
std::string Marks(size_t count) {
    return std::string(count, '\x01');
}

// The caller's options, such as a file size limit, are kept, but cwd is always replaced by the
// scratch folder. Relative names in args therefore resolve there.
RunResult Tomepk(const ScratchDir& dir, const std::vector<std::string>& args, const RunOptions& extra = {}) {
    RunOptions options = extra;
    options.cwd = dir.path;
    return RunProgram(TomepkPath(), args, options);
}

RunResult Tomeun(const ScratchDir& dir, const std::vector<std::string>& args, const RunOptions& extra = {}) {
    RunOptions options = extra;
    options.cwd = dir.path;
    return RunProgram(TomeunPath(), args, options);
}

// Makes dir/MANUAL.HLZ from text in blocks of 1024 bytes.
void PackManual(const ScratchDir& dir, const std::string& text) {
    WriteFileText(dir / "MANUAL.TXT", text);
    RunResult r = Tomepk(dir, {"MANUAL.TXT", "/1"});
    // ASSERT_EQ returns from the function it stands in, which must be void. It ends this helper
    // only; the calling test carries on.
    ASSERT_EQ(r.exitCode, 0) << r.out;
}

// A text of three blocks at /1 once indexed.
const std::string& ThreeBlockText() {
    // Built once and shared, so the tests see identical bytes. The text has 2118 bytes in 125
    // lines. Indexing drops 125 LFs and adds 4 records of 27 bytes, giving 2101 bytes: blocks of
    // 1024, 1024 and 53. Changing the arguments can change the block count that many expectations
    // rely on.
    static const std::string text = MakeHelpText(1, 3, 40);
    return text;
}

TEST(TomeunCliTest, UsageWithoutArguments) {
    ScratchDir dir;
    RunResult r = Tomeun(dir, {});
    EXPECT_EQ(r.exitCode, 1);
    std::string banner = r.out.substr(0, r.out.find("\r\n"));
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(banner.rfind("TOMEUN", 0), 0u) << banner;
    EXPECT_NE(banner.find("Copyright"), std::string::npos) << banner;
    EXPECT_EQ(WithoutBanner(r.out), "USAGE:  TOMEUN inputfilename outputfilename\r\n");
    EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(ProgramScreenTest, TomepkCompleteRun) {
    ScratchDir dir;
    const std::string& text = ThreeBlockText();
    WriteFileText(dir / "MANUAL.TXT", text);
    RunResult r = Tomepk(dir, {"MANUAL.TXT", "/1"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Bytes hlz = ReadFileBytes(dir / "MANUAL.HLZ");
    ParsedContainer parsed = ParseContainer(hlz);
    ASSERT_EQ(parsed.header.blockCount, 3);
    // Every line of L characters counts L + 3; the lines here end with CR LF.
    int64_t originalSize = static_cast<int64_t>(text.size() + CountLines(text));
    // TOMEPK shows four marks for three blocks, one more than TOMEUN shows for the same container.
    // The compressed size given to the statistics leaves out the 10 magic bytes in front of the
    // header. The original size is 2118 + 125 = 2243.
    EXPECT_EQ(WithoutBanner(r.out),
              "Indexing...\r\nChapter 1\rChapter 2\rChapter 3\r\r\nCompressing...\r\n" + Marks(4) +
                  FormatStatistics(originalSize, static_cast<int64_t>(hlz.size()) - 10));
    // The exact list also proves that the intermediate .HLC and .HLX files have been deleted.
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"MANUAL.HLZ", "MANUAL.TXT"}));
}

TEST(ProgramScreenTest, TomeunCompleteRun) {
    ScratchDir dir;
    PackManual(dir, ThreeBlockText());
    RunResult r = Tomeun(dir, {"MANUAL.HLZ"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(3) + "Removing index...\r\n");
    // The full round trip: the text must come back byte for byte, with the LFs that indexing
    // dropped and without the index records.
    EXPECT_EQ(ReadFileText(dir / "MANUAL.HLP"), ThreeBlockText());
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"MANUAL.HLP", "MANUAL.HLZ", "MANUAL.TXT"}));
}

// Without a second argument the output takes the input's folder and its base name cut to eight
// characters, plus .HLP. A given output name is used as it stands, relative to the working folder
// and not to the input's.
TEST(TomeunCliTest, OutputAndTemporaryNames) {
    const struct {
        const char* container;  // where the container is put
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {"MANUAL.HLZ", {"MANUAL.HLZ"}, "MANUAL.HLP"},
        {"MANUAL.HLZ", {"MANUAL.HLZ", "OUT.TXT"}, "OUT.TXT"},
        {"MANUAL.HLZ", {"MANUAL.HLZ", ""}, "MANUAL.HLP"},  // an empty argument 2 counts as absent
        {"MANUAL.HLZ", {"MANUAL.HLZ", "OUT.TXT", "third"}, "OUT.TXT"},
        {"README", {"README"}, "README.HLP"},
        {"LONGNAMES.HLZ", {"LONGNAMES.HLZ"}, "LONGNAME.HLP"},
        {"sub/MANUAL.HLZ", {"sub/MANUAL.HLZ"}, "sub/MANUAL.HLP"},
        {"sub/MANUAL.HLZ", {"sub/MANUAL.HLZ", "OUT.TXT"}, "OUT.TXT"},
    };
    // Packed once; each case then gets the same container under its own name, so a difference in
    // outcome can come only from the names.
    ScratchDir source;
    PackManual(source, ThreeBlockText());
    const Bytes container = ReadFileBytes(source / "MANUAL.HLZ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ScratchDir dir;
        std::filesystem::create_directory(dir / "sub");
        WriteFileBytes(dir / c.container, container);
        RunResult r = Tomeun(dir, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadFileText(dir / c.output), ThreeBlockText());
        // "sub" exists in every case, used or not, and ListDir reports it as an entry.
        std::vector<std::string> expected = {"sub", c.container, c.output};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListDir(dir.path), expected);  // the temporary .HLC is gone
    }
}

TEST(TomeunCliTest, EmptyTextGivesEmptyOutput) {
    ScratchDir dir;
    WriteFileText(dir / "EMPTY.TXT", "");
    ASSERT_EQ(Tomepk(dir, {"EMPTY.TXT"}).exitCode, 0);
    RunResult r = Tomeun(dir, {"EMPTY.HLZ"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // One mark, because even an empty text is indexed into a format record and so fills a block. A
    // container with no block at all fails instead, as the "all zero" case of BadInput shows.
    EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(1) + "Removing index...\r\n");
    EXPECT_TRUE(ReadFileBytes(dir / "EMPTY.HLP").empty());
}

// The magic and the block table are not looked at; bytes after the last block
// are not read.
TEST(TomeunCliTest, MagicTableAndTrailingBytesIgnored) {
    ScratchDir source;
    PackManual(source, ThreeBlockText());
    const Bytes container = ReadFileBytes(source / "MANUAL.HLZ");
    Bytes otherMagic = container;
    std::fill(otherMagic.begin(), otherMagic.begin() + 10, 'X');
    Bytes zeroTable = container;
    // The table follows 10 bytes of magic and 6 of header, with 4 bytes for each of the three
    // blocks. Its values may be anything, but its bytes must be there: BadInput cuts a file inside
    // it and gets a read error.
    std::fill(zeroTable.begin() + 16, zeroTable.begin() + 16 + 12, 0);
    Bytes trailing = container;
    Bytes junk = RandomBytes(5, 300);
    trailing.insert(trailing.end(), junk.begin(), junk.end());
    for (const Bytes& variant : {otherMagic, zeroTable, trailing}) {
        ScratchDir dir;
        WriteFileBytes(dir / "MANUAL.HLZ", variant);
        RunResult r = Tomeun(dir, {"MANUAL.HLZ"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(3) + "Removing index...\r\n");
        EXPECT_EQ(ReadFileText(dir / "MANUAL.HLP"), ThreeBlockText());
    }
}

// Bad input: each case has its message after the progress marks of the
// blocks begun, exit code 1, the input unchanged and no output file.
TEST(TomeunCliTest, BadInput) {
    ScratchDir source;
    PackManual(source, ThreeBlockText());
    const Bytes good = ReadFileBytes(source / "MANUAL.HLZ");
    const ParsedContainer parsed = ParseContainer(good);
    // The cases below index blocks 0 to 2, so a different count has to stop the test here.
    ASSERT_EQ(parsed.blocks.size(), 3u);

    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    // Replaces the three header words behind the magic and leaves the table and blocks alone, so
    // the header contradicts the data that follows.
    auto withHeader = [&](uint16_t blockSize, uint16_t blockCount, uint16_t lastBlockSize) {
        Bytes b = good;
        StoreHeader(b.data() + 10, CompressedHeader{blockSize, blockCount, lastBlockSize});
        return b;
    };
    // A block's offset points at its 16-bit little-endian length word; the data starts 2 bytes
    // later. Only the word changes, not the data.
    auto withLength = [&](size_t block, uint16_t length) {
        Bytes b = good;
        StoreLe16(b.data() + parsed.blocks[block].offset, length);
        return b;
    };
    // Every data byte of the second block is inverted while its length word stays right. The first
    // block still expands, so two marks come before the message.
    Bytes inverted = good;
    for (size_t i = 0; i < parsed.blocks[1].data.size(); ++i)
        inverted[parsed.blocks[1].offset + 2 + i] ^= 0xFF;
    // Changes eight data bytes of the first block, at data positions 0, 5, 10 and so on up to 35.
    Bytes flipped = good;
    for (size_t i = 0; i < 8; ++i)
        flipped[parsed.blocks[0].offset + 2 + 5 * i] ^= 0x5A;

    const std::string reading = "Error reading input file\r\n";
    const std::string corrupt = "Corrupt input file\r\n";
    const uint16_t h = parsed.header.blockSize;
    // A mark is printed before the block's length word is read, so a cut in block 1's word already
    // shows two. The header's sizes are checked before the table is read and before any mark: the
    // 35-byte "Hello" text is far too short for its table, yet counts as corrupt. Zero sizes are
    // refused with blockCount 3 but pass with blockCount 0. The first plain text has a plausible
    // header announcing 3429 blocks, so reading its table of 13716 bytes runs past the end.
    const struct {
        const char* what;
        Bytes file;
        std::string screen;  // after "Decompressing..."
    } cases[] = {
        {"empty file", Bytes(), reading},
        {"cut in the magic", cut(4), reading},
        {"cut in the header", cut(13), reading},
        {"cut in the block table", cut(16 + 7), reading},
        {"cut in a length word", cut(parsed.blocks[1].offset + 1), Marks(2) + reading},
        {"cut before a length word", cut(parsed.blocks[2].offset), Marks(3) + reading},
        {"cut inside a block", cut(parsed.blocks[2].offset + 2 + parsed.blocks[2].data.size() / 2),
         Marks(3) + reading},
        {"cut before the last byte", cut(good.size() - 1), Marks(3) + reading},
        {"lastBlockSize 0", withHeader(h, 3, 0), corrupt},
        {"lastBlockSize above blockSize", withHeader(h, 3, h + 1), corrupt},
        {"blockSize 0", withHeader(0, 3, 0), corrupt},
        {"blockSize beyond the decoder's count", withHeader(65500, 3, 100), corrupt},
        {"last block announced longer", withHeader(h, 3, h), Marks(3) + corrupt},
        {"block announced longer than it decodes", withHeader(h + 500, 3, 5), Marks(1) + corrupt},
        {"length word 0", withLength(0, 0), Marks(1) + corrupt},
        {"length word cut short", withLength(1, 10), Marks(2) + corrupt},
        {"length word beyond the file", withLength(2, 65535), Marks(3) + reading},
        {"inverted block", inverted, Marks(2) + corrupt},
        {"flipped bytes", flipped, Marks(1) + corrupt},
        {"a plain text", ToBytes(ThreeBlockText()), reading},
        // Its header reads as 8307-byte blocks, the last of 24864 bytes.
        {"another plain text", ToBytes("Hello, this is a plain help text.\r\n"), corrupt},
        {"random bytes", RandomBytes(99, 3000), reading},
        // blockCount 0: nothing to expand, and an empty indexed file has no
        // format record. The output has been created (empty) by then.
        {"all zero", Bytes(100, 0), "Removing index...\r\nError reading input file.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFileBytes(dir / "BAD.HLZ", c.file);
        RunResult r = Tomeun(dir, {"BAD.HLZ"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + c.screen);
        EXPECT_TRUE(ReadFileBytes(dir / "BAD.HLZ") == c.file);
        // The output is created only after "Removing index..." is shown, so a run that stopped
        // earlier must not have left one.
        if (c.screen.find("Removing index") == std::string::npos) {
            EXPECT_FALSE(FileExists(dir / "BAD.HLP"));
        }
    }
}

TEST(TomeunCliTest, MissingInputCreatesNothing) {
    ScratchDir dir;
    RunResult r = Tomeun(dir, {"NOSUCH.HLZ"});
    EXPECT_EQ(r.exitCode, 1);
    // "Decompressing..." is printed before the input is opened, so it precedes even this error.
    EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\nError opening input file\r\n");
    EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(TomeunCliTest, UncreatableFiles) {
    ScratchDir dir;
    PackManual(dir, ThreeBlockText());
    // An output in a folder that does not exist.
    RunResult r = Tomeun(dir, {"MANUAL.HLZ", "no/such/folder/OUT.TXT"});
    EXPECT_EQ(r.exitCode, 1);
    // The output is opened only after all blocks have been expanded into the temporary file. Open,
    // read and write errors of this second stage end in a full stop, those of the first do not,
    // which tells the two apart.
    EXPECT_EQ(WithoutBanner(r.out),
              "Decompressing...\r\n" + Marks(3) + "Removing index...\r\nError opening output file.\r\n");
}

// Names that would make the run destroy its own input or output. Nothing is
// created and the input stays as it was.
TEST(TomeunCliTest, NameClashes) {
    ScratchDir source;
    PackManual(source, ThreeBlockText());
    const Bytes container = ReadFileBytes(source / "MANUAL.HLZ");
    // The clash must be found by name as well as by file identity: MANUAL.HLC does not exist yet
    // when it is given as output, while the hard link shares no part of its name with the input.
    const struct {
        const char* what;
        const char* container;
        std::vector<std::string> args;
    } cases[] = {
        {"input is the temporary file", "MANUAL.HLC", {"MANUAL.HLC"}},
        {"input is the default output", "MANUAL.HLP", {"MANUAL.HLP"}},
        {"output is the input", "MANUAL.HLZ", {"MANUAL.HLZ", "MANUAL.HLZ"}},
        {"output is the input, spelled otherwise", "MANUAL.HLZ", {"MANUAL.HLZ", "sub/../MANUAL.HLZ"}},
        {"output is the temporary file", "MANUAL.HLZ", {"MANUAL.HLZ", "MANUAL.HLC"}},
        {"output is the temporary file, spelled otherwise", "MANUAL.HLZ", {"MANUAL.HLZ", "./MANUAL.HLC"}},
        {"output is a hard link to the input", "MANUAL.HLZ", {"MANUAL.HLZ", "LINK.TXT"}},
        {"long name cut to the temporary name", "LONGNAMES.HLZ", {"LONGNAMES.HLZ", "LONGNAME.HLC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Needed for "sub/../MANUAL.HLZ" to resolve to the input.
        std::filesystem::create_directory(dir / "sub");
        WriteFileBytes(dir / c.container, container);
        ASSERT_EQ(link((dir / c.container).c_str(), (dir / "LINK.TXT").c_str()), 0);
        std::vector<std::string> before = ListDir(dir.path);
        RunResult r = Tomeun(dir, c.args);
        EXPECT_EQ(r.exitCode, 1);
        // No "Decompressing..." comes first, so the names are checked before any work starts.
        EXPECT_EQ(WithoutBanner(r.out), "Input file has the name of an output file\r\n");
        EXPECT_EQ(ListDir(dir.path), before);
        EXPECT_TRUE(ReadFileBytes(dir / c.container) == container);
    }
}

// An output that is a dangling symbolic link to the temporary file is seen
// once the temporary file exists, before the output is created over it.
TEST(TomeunCliTest, OutputLinkedToTemporaryFile) {
    ScratchDir dir;
    PackManual(dir, ThreeBlockText());
    // The target is relative to the link's own folder, so it names the temporary file of this run.
    // Until that file exists the link leads nowhere and there is no file to compare.
    ASSERT_EQ(symlink("MANUAL.HLC", (dir / "OUT.TXT").c_str()), 0);
    RunResult r = Tomeun(dir, {"MANUAL.HLZ", "OUT.TXT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(3) +
                                        "Removing index...\r\nInput file has the name of an output file\r\n");
}

// A full disk for each of TOMEUN's outputs, and for TOMEPK's compressed file.
TEST(FullDiskTest, EachOutput) {
    ScratchDir source;
    const std::string text = ThreeBlockText();
    PackManual(source, text);
    // The indexed help file: 4 records, then every line with a CR alone.
    const int64_t indexedSize = 4 * 27 + static_cast<int64_t>(text.size() - CountLines(text));
    // With the usual text this is 2118 against 2101. Only because of these 17 bytes can a limit
    // let the temporary file through and still stop the output.
    ASSERT_GT(static_cast<int64_t>(text.size()), indexedSize) << "the output must be the larger file";
    {
        SCOPED_TRACE("temporary file");
        ScratchDir dir;
        WriteFileBytes(dir / "MANUAL.HLZ", ReadFileBytes(source / "MANUAL.HLZ"));
        RunOptions options;
        // At 2100 bytes the first two blocks fit and the third is one byte too long, so all three
        // marks appear before the error.
        options.fileSizeLimit = indexedSize - 1;  // the last block does not fit
        RunResult r = Tomeun(dir, {"MANUAL.HLZ"}, options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(3) + "Error writing output file\r\n");
        EXPECT_FALSE(FileExists(dir / "MANUAL.HLP"));
    }
    // The lower limit lets the temporary file fit exactly; the higher one, 2117, leaves out just
    // the last byte of the output. Both must be reported, however late the write fails.
    for (int64_t limit : {indexedSize, static_cast<int64_t>(text.size()) - 1}) {
        SCOPED_TRACE("output file, limit " + std::to_string(limit));
        ScratchDir dir;
        WriteFileBytes(dir / "MANUAL.HLZ", ReadFileBytes(source / "MANUAL.HLZ"));
        RunOptions options;
        options.fileSizeLimit = limit;
        RunResult r = Tomeun(dir, {"MANUAL.HLZ", "OUT.TXT"}, options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(WithoutBanner(r.out), "Decompressing...\r\n" + Marks(3) +
                                            "Removing index...\r\nError writing to output file.\r\n");
        EXPECT_TRUE(ReadFileBytes(dir / "MANUAL.HLZ") == ReadFileBytes(source / "MANUAL.HLZ"));
    }
    {
        // Incompressible text: the compressed file outgrows the indexed one.
        SCOPED_TRACE("TOMEPK's compressed file");
        ScratchDir dir;
        Bytes noise = RandomBytes(3, 6000);
        for (uint8_t& b : noise) {
            // Without line ends and form feeds the noise is one unbroken run with no heading,
            // which the indexer has to cut into lines itself.
            if (b == '\r' || b == '\n' || b == 12 || b == 26) b = 'x';
        }
        WriteFileBytes(dir / "NOISE.TXT", noise);
        // One record of 27 bytes, as there are no headings, then 6000 bytes and a CR for each
        // line. 6000 / 254 gives 23 full lines and one of 158, so 24 CRs and 6051 bytes in all.
        const int64_t noiseIndexed =
            27 + static_cast<int64_t>(noise.size()) + 24;  // 24 lines of 254 with a CR
        RunOptions options;
        // The indexed file just fits, so the first file to cross the limit is the compressed one.
        options.fileSizeLimit = noiseIndexed;
        RunResult r = Tomepk(dir, {"NOISE.TXT"}, options);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_GE(r.out.size(), 23u);
        // The message is 23 characters long, CR LF included. Only the end of the screen is
        // compared, so the number of marks before the failure does not matter.
        EXPECT_EQ(r.out.substr(r.out.size() - 23), "Error writing to .HLZ\r\n");
        EXPECT_TRUE(ReadFileBytes(dir / "NOISE.TXT") == noise);
    }
}

}  // namespace
}  // namespace tome::test
