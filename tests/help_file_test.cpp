// The random-access reader and the full check behind `tome test`, on files
// that TOMEPK writes: chapters against an index worked out independently
// from the text, the blocks a chapter read expands, chapter lookup, and
// damaged containers and indexes, each with its first fault.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/chapter_lookup.h"
#include "codec/codec.h"
#include "format/container_format.h"
#include "reader/help_check.h"
#include "reader/help_file.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// What the index must say, worked out from the lines alone.
struct ExpectedChapter {
    std::string name;
    uint64_t offset = 0;  // in the stored text
    uint32_t lines = 0;
};

struct ExpectedIndex {
    std::string storedText;  // every line with a carriage return
    uint64_t preambleBytes = 0;
    uint32_t preambleLines = 0;
    std::vector<ExpectedChapter> chapters;
};

ExpectedIndex WorkOutIndex(const std::string& text) {
    ExpectedIndex index;
    for (const std::string& line : ReadLines(text)) {
        if (!line.empty() && line[0] == '\f') {
            std::string name =
                line.substr(1, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 1);
            index.chapters.push_back({name.substr(0, 20), index.storedText.size(), 0});
        }
        if (index.chapters.empty()) {
            ++index.preambleLines;
            index.preambleBytes += line.size() + 1;
        } else {
            ++index.chapters.back().lines;
        }
        index.storedText += line + "\r";
    }
    return index;
}

struct PackedFile {
    std::string path;
    std::string text;
};

// Packs text with TOMEPK in dir (switch like "/4", or empty for 6000 bytes).
std::string PackWithTomepk(const ScratchDir& dir, const std::string& text,
                           const std::string& blockSwitch = "") {
    WriteFileText(dir / "HELP.TXT", text);
    RunOptions options;
    options.cwd = dir.path;
    std::vector<std::string> args = {"HELP.TXT"};
    if (!blockSwitch.empty()) args.push_back(blockSwitch);
    RunResult run = RunProgram(TomepkPath(), args, options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return dir / "HELP.HLZ";
}

std::string ReadAll(HelpFile& file) {
    std::string bytes;
    EXPECT_TRUE(ReadHelpBytes(file, 0, file.expandedSize, bytes).Ok());
    return bytes;
}

void ExpectChaptersMatch(HelpFile& file, const std::string& text) {
    ExpectedIndex expected = WorkOutIndex(text);
    const bool hasPreamble = expected.preambleBytes > 0;
    ASSERT_EQ(file.chapters.size(), expected.chapters.size() + (hasPreamble ? 1 : 0));
    ASSERT_EQ(file.records.size(), expected.chapters.size());
    EXPECT_EQ(file.textOffset, 27 * (expected.chapters.size() + 1));
    EXPECT_EQ(file.expandedSize - file.textOffset, expected.storedText.size());
    std::string joined, chapterText;
    for (size_t i = 0; i < file.chapters.size(); ++i) {
        const Chapter& chapter = file.chapters[i];
        ASSERT_TRUE(ReadChapterText(file, chapter, chapterText).Ok());
        joined += chapterText;
        EXPECT_EQ(SplitStoredLines(chapterText).size(),
                  chapter.number == 0 ? expected.preambleLines : expected.chapters[chapter.number - 1].lines);
        if (chapter.number == 0) {
            EXPECT_EQ(chapter.byteSize, expected.preambleBytes);
            continue;
        }
        const ExpectedChapter& e = expected.chapters[chapter.number - 1];
        EXPECT_EQ(chapter.name, e.name);
        EXPECT_EQ(chapter.textStart, e.offset);
        EXPECT_EQ(chapter.lineCount, std::min<uint32_t>(e.lines, 65535));
        EXPECT_EQ(chapter.firstBlock, (file.textOffset + e.offset) / file.header.blockSize);
        EXPECT_EQ(chapter.lastBlock,
                  (file.textOffset + e.offset + chapter.byteSize - 1) / file.header.blockSize);
    }
    EXPECT_EQ(joined, expected.storedText);
}

TEST(HelpFileTest, CorpusChaptersAgreeWithTheTextAtSeveralBlockSizes) {
    for (const std::string& corpus : CorpusFiles()) {
        const std::string text = ReadFileText(corpus);
        for (const char* blockSwitch : {"", "/1", "/15"}) {
            SCOPED_TRACE(corpus + " " + blockSwitch);
            ScratchDir dir;
            HelpFile file;
            ASSERT_TRUE(OpenHelpFile(file, PackWithTomepk(dir, text, blockSwitch)).Ok());
            ExpectChaptersMatch(file, text);
            HelpFile checked;
            Status result = CheckHelpFile(checked, dir / "HELP.HLZ");
            EXPECT_TRUE(result.Ok()) << result.message;
        }
    }
}

// The edges of the indexing rules: no heading, an empty text, empty names,
// a 25-character name, headings in a row, a long line, a chapter of more
// than 65535 lines (stored as 65535, and still sound).
TEST(HelpFileTest, IndexEdgesAgreeWithTheText) {
    const std::string texts[] = {
        "",
        "no heading\r\nat all\r\n",
        "\fOnly\r\n",
        "pre\r\n\fA first\r\n\f\r\n\f blank name\r\n\f" + std::string(25, 'N') + "\r\nbody\r\n\fB\r\n",
        "\fLong\r\n" + std::string(600, 'x') + "\r\n" + std::string(254, 'y') + "\r\n\fShort\r\n",
        "\fMany\r\n" +
            [] {
                std::string s;
                for (int i = 0; i < 70000; ++i)
                    s += "l\r\n";
                return s;
            }() +
            "\fAfter\r\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        ScratchDir dir;
        HelpFile file;
        Status result = OpenHelpFile(file, PackWithTomepk(dir, text, "/1"));
        ASSERT_TRUE(result.Ok()) << result.message;
        ExpectChaptersMatch(file, text);
        HelpFile checked;
        result = CheckHelpFile(checked, dir / "HELP.HLZ");
        EXPECT_TRUE(result.Ok()) << result.message;
    }
}

// A chapter in the middle of a multi-megabyte text: opening expands only the
// blocks of the index, the chapter only the blocks it overlaps, and a block
// once expanded is never expanded again.
TEST(HelpFileTest, ChapterReadExpandsOnlyItsBlocks) {
    std::string text;
    for (int copy = 0; copy < 3; ++copy)
        for (const std::string& corpus : CorpusFiles())
            text += ReadFileText(corpus);
    if (text.empty()) GTEST_SKIP() << "no corpus";
    ScratchDir dir;
    HelpFile file;
    ASSERT_TRUE(OpenHelpFile(file, PackWithTomepk(dir, text)).Ok());
    ASSERT_GT(file.header.blockCount, 500);
    const uint32_t indexBlocks = BlockOfOffset(file, file.textOffset - 1) + 1;
    EXPECT_EQ(file.blocksExpanded, indexBlocks);

    const Chapter& middle = file.chapters[file.chapters.size() / 2];
    ASSERT_GT(middle.firstBlock, indexBlocks);
    std::string chapterText;
    ASSERT_TRUE(ReadChapterText(file, middle, chapterText).Ok());
    EXPECT_EQ(file.blocksExpanded, indexBlocks + middle.lastBlock - middle.firstBlock + 1);
    for (uint32_t b = 0; b < file.header.blockCount; ++b) {
        bool wanted = b < indexBlocks || (b >= middle.firstBlock && b <= middle.lastBlock);
        EXPECT_EQ(file.blockCached[b], wanted) << "block " << b;
    }
    ASSERT_TRUE(ReadChapterText(file, middle, chapterText).Ok());
    EXPECT_EQ(file.blocksExpanded, indexBlocks + middle.lastBlock - middle.firstBlock + 1);

    ExpectedIndex expected = WorkOutIndex(text);
    const ExpectedChapter& e = expected.chapters[middle.number - 1];
    EXPECT_EQ(chapterText, expected.storedText.substr(e.offset, middle.byteSize));
    EXPECT_EQ(chapterText[0], '\f');
}

TEST(HelpFileTest, TestContainerBuilderMatchesTomepk) {
    ScratchDir dir;
    const std::string text = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
    Bytes packed = ReadFileBytes(PackWithTomepk(dir, text));
    HelpFile file;
    ASSERT_TRUE(OpenHelpFile(file, dir / "HELP.HLZ").Ok());
    EXPECT_EQ(BuildContainer(ReadAll(file), 6000), packed);
}

// A small fixture whose names exercise every stage of the lookup.
TEST(ChapterLookupTest, StagesFromExactToPrefix) {
    const std::string text =
        "preamble\r\n\fTop x\r\n\fIntro\r\n\fIntroduction\r\n\f\r\n\fUsage_Notes\r\n\fusage\r\n"
        "\fAbcdefghijklmnopqrstuvwxyz\r\n\fTop\r\n";
    ScratchDir dir;
    const std::string packed = PackWithTomepk(dir, text);
    const struct {
        const char* query;
        int number;  // -1: none; -2: ambiguous
    } cases[] = {
        {"Intro", 2},                       // exact beats the longer name it prefixes
        {"intro", 2},                       // then without regard to case
        {"introd", 3},                      // then a unique prefix
        {"usage", 6},                       // exact, although Usage_Notes shares the prefix
        {"USAGE", 6},                       // case-folded: only "usage" equals it
        {"us", -2},                         // two prefixes
        {"Top", -2},                        // two chapters named alike
        {"#1", 1},                          // by number
        {"#4", 4},                          // the chapter with an empty name
        {"#0", 0},                          // the preamble
        {"#10", -1},                        // no such number
        {"Abcdefghijklmnopqrstuvwxyz", 7},  // longer than the stored 20 characters
        {"abcdefghijklmnopqrstu", 7},       // so is this one, without regard to case
        {"nothing", -1},
        {"#x", -1},  // not a number: a name, and none has it
    };
    // The whole index read at opening, and only the records asked for (a
    // name then reads the rest): the same answers.
    for (IndexReading reading : {IndexReading::Whole, IndexReading::OnDemand}) {
        HelpReader file;
        ASSERT_TRUE(file.Open(packed, reading).Ok());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.query) +
                         (reading == IndexReading::Whole ? " (whole index)" : " (on demand)"));
            cli::ChapterMatch match = cli::FindChapter(file, c.query);
            if (c.number >= 0) {
                ASSERT_TRUE(match.chapter) << match.message;
                EXPECT_EQ(match.chapter->number, static_cast<uint32_t>(c.number));
                if (file.IndexRead()) {
                    EXPECT_EQ(file.Chapters()[match.position].number, match.chapter->number);
                }
            } else {
                EXPECT_FALSE(match.chapter);
                EXPECT_FALSE(match.message.empty());
                EXPECT_EQ(match.candidates.size(), c.number == -2 ? 2u : 0u);
            }
        }
    }
}

// By number before the index is read: only the blocks of the chapter's two
// records, each record checked as the whole index checks it.
TEST(ChapterLookupTest, ByNumberReadsOnlyItsRecords) {
    std::string text = "preamble line\r\n";
    for (int c = 1; c <= 600; ++c)
        text += "\fChapter" + std::to_string(c) + "\r\nsome words of chapter " + std::to_string(c) + "\r\n";
    ScratchDir dir;
    const std::string packed = PackWithTomepk(dir, text, "/1");  // an index of about 16 blocks
    HelpReader whole;
    ASSERT_TRUE(whole.Open(packed).Ok());
    ASSERT_GT(whole.Info().indexLastBlock, 10u);
    for (uint32_t number : {0u, 1u, 37u, 300u, 599u, 600u, 601u}) {
        SCOPED_TRACE(number);
        HelpReader file;
        ASSERT_TRUE(file.Open(packed, IndexReading::OnDemand).Ok());
        EXPECT_FALSE(file.IndexRead());
        EXPECT_TRUE(file.Chapters().empty());
        EXPECT_EQ(file.Info().chapterRecords, 600u);
        Chapter chapter;
        bool found = false;
        ASSERT_TRUE(file.FindChapter(number, chapter, found).Ok());
        EXPECT_EQ(found, number <= 600);
        EXPECT_LE(file.BlocksExpanded(), 3u);  // the format record's block and the one or two of the records
        if (!found) continue;
        const Chapter& expected = whole.Chapters()[number];
        EXPECT_EQ(chapter.name, expected.name);
        EXPECT_EQ(chapter.textStart, expected.textStart);
        EXPECT_EQ(chapter.byteSize, expected.byteSize);
        EXPECT_EQ(chapter.lineCount, expected.lineCount);
        EXPECT_EQ(chapter.linesStored, expected.linesStored);
        std::string got, want;
        ASSERT_TRUE(file.ReadChapter(chapter, got).Ok());
        ASSERT_TRUE(whole.ReadChapter(expected, want).Ok());
        EXPECT_EQ(got, want);
    }

    // A record whose offset does not rise is found wrong by number too, in
    // the words of the whole index; a record elsewhere is not read at all.
    HelpFile raw;
    ASSERT_TRUE(OpenHelpFile(raw, packed).Ok());
    std::string indexed = ReadAll(raw);
    auto offsetOf = [&](size_t record) {
        return reinterpret_cast<uint8_t*>(&indexed[RecordSize * record + RecordTextOffsetAt]);
    };
    StoreLe32(offsetOf(301), LoadLe32(offsetOf(300)));  // record 301 starts where record 300 does
    ScratchDir changed;
    const std::string repacked = changed / "CHANGED.HLZ";
    WriteFileBytes(repacked, BuildContainer(indexed, 1024));
    HelpReader file;
    ASSERT_TRUE(file.Open(repacked, IndexReading::OnDemand).Ok());
    Chapter chapter;
    bool found = false;
    Status status = file.FindChapter(300, chapter, found);
    EXPECT_EQ(status.code, StatusCode::BadIndex);
    EXPECT_EQ(status.message, "Corrupt index: record 301 gives the text offset " +
                                  std::to_string(whole.Chapters()[300].textStart) +
                                  ", not after the one before");
    EXPECT_TRUE(file.FindChapter(100, chapter, found).Ok());
    EXPECT_TRUE(found);
    HelpReader wholeOfDamaged;
    EXPECT_EQ(wholeOfDamaged.Open(repacked).message, status.message);
}

// Damaged containers: each damage, the status and the words of its first
// fault, both from opening and from the full check.
TEST(HelpFileTest, DamagedContainersReportTheirFirstFault) {
    ScratchDir dir;
    const std::string text = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
    const Bytes good = ReadFileBytes(PackWithTomepk(dir, text, "/1"));
    HelpFile probe;
    ASSERT_TRUE(OpenHelpFile(probe, dir / "HELP.HLZ").Ok());
    ASSERT_GE(probe.header.blockCount, 3);
    const size_t block1 = probe.blockTable[1];

    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        StatusCode status;
        std::string words;
    };
    const Damage damages[] = {
        {"empty file", [](Bytes& b) { b.clear(); }, StatusCode::NotHelpFile, "too short"},
        {"magic", [](Bytes& b) { b[3] ^= 0x01; }, StatusCode::NotHelpFile, "wrong magic"},
        {"no blocks", [](Bytes& b) { StoreLe16(&b[12], 0); }, StatusCode::BadHeader, "no blocks"},
        {"block size 0", [](Bytes& b) { StoreLe16(&b[10], 0); }, StatusCode::BadHeader, "block size 0"},
        {"last block 0", [](Bytes& b) { StoreLe16(&b[14], 0); }, StatusCode::BadHeader, "last block size 0"},
        {"last block too big", [](Bytes& b) { StoreLe16(&b[14], 1025); }, StatusCode::BadHeader,
         "last block"},
        {"block count one more", [](Bytes& b) { StoreLe16(&b[12], LoadLe16(&b[12]) + 1); },
         StatusCode::BadTable, "Corrupt block table: entry 0"},
        {"table entry off by one",
         [](Bytes& b) { StoreLe32(&b[TableOffset + 4], LoadLe32(&b[TableOffset + 4]) + 1); },
         StatusCode::BadTable, "Corrupt block table: entry 1"},
        {"length word too long",
         [&](Bytes& b) { StoreLe16(&b[probe.blockTable[0]], LoadLe16(&b[probe.blockTable[0]]) + 1); },
         StatusCode::BadTable, "Corrupt block table: entry 1"},
        {"entry of a later block off by one",
         [&](Bytes& b) {
             size_t at = TableOffset + 4 * (probe.header.blockCount - 2u);
             StoreLe32(&b[at], LoadLe32(&b[at]) - 1);
         },
         StatusCode::BadTable, "Corrupt block table: entry " + std::to_string(probe.header.blockCount - 2)},
        {"truncated by one byte", [](Bytes& b) { b.pop_back(); }, StatusCode::Truncated, "truncated"},
        {"truncated in the table", [](Bytes& b) { b.resize(TableOffset + 2); }, StatusCode::Truncated,
         "block table"},
        {"block 1 bits cut",
         [&](Bytes& b) {
             // Block 1 claims two bytes fewer: the table shifts as well, so
             // every later entry is moved to match and only the stream is short.
             uint16_t length = LoadLe16(&b[block1]);
             StoreLe16(&b[block1], length - 2);
             b.erase(b.begin() + block1 + 2 + length - 2, b.begin() + block1 + 2 + length);
             uint16_t count = LoadLe16(&b[12]);
             for (uint16_t i = 2; i < count; ++i)
                 StoreLe32(&b[TableOffset + 4 * i], LoadLe32(&b[TableOffset + 4 * i]) - 2);
         },
         StatusCode::BadBlock, "Corrupt block 1"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        Bytes bad = good;
        damage.apply(bad);
        WriteFileBytes(dir / "BAD.HLZ", bad);
        HelpFile file;
        Status result = CheckHelpFile(file, dir / "BAD.HLZ");
        EXPECT_EQ(result.code, damage.status) << result.message;
        EXPECT_NE(result.message.find(damage.words), std::string::npos) << result.message;
    }
}

// Flipped bytes inside the blocks: the check never crashes and finds most
// of them. The format has no checksum, so a flip that changes a literal the
// stream copies into both a record and its heading line (or only into plain
// text) expands to a file that is sound in every way the format can tell.
TEST(HelpFileTest, FlippedBytesInBlocksAreMostlyFound) {
    ScratchDir dir;
    const std::string text = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
    const Bytes good = ReadFileBytes(PackWithTomepk(dir, text, "/1"));
    HelpFile original;
    ASSERT_TRUE(OpenHelpFile(original, dir / "HELP.HLZ").Ok());
    const size_t dataStart = TableOffset + 4 * original.header.blockCount;
    int found = 0, tried = 0;
    for (size_t at = dataStart; at < good.size(); at += 37) {
        Bytes bad = good;
        bad[at] ^= 0x10;
        WriteFileBytes(dir / "BAD.HLZ", bad);
        HelpFile file;
        ++tried;
        if (!CheckHelpFile(file, dir / "BAD.HLZ").Ok()) ++found;
    }
    EXPECT_GT(found * 3, tried * 2) << found << " of " << tried;
}

// Wrong index records, stored in otherwise sound containers.
TEST(HelpFileTest, WrongIndexRecordsAreFound) {
    ScratchDir dir;
    const std::string text = "pre\r\n\fLonger_name one\r\nbody\r\n\fShort two\r\n\fThird\r\nx\r\ny\r\n";
    HelpFile original;
    ASSERT_TRUE(OpenHelpFile(original, PackWithTomepk(dir, text)).Ok());
    const std::string good = ReadAll(original);
    ASSERT_EQ(original.records.size(), 3u);

    struct Change {
        const char* what;
        std::function<void(std::string&)> apply;
        StatusCode status;
        const char* words;
    };
    auto record = [](int k, int field) { return static_cast<size_t>(27 * k + field); };
    const Change changes[] = {
        {"format name", [&](std::string& s) { s[record(0, 1)] = '?'; }, StatusCode::BadIndex,
         "format record is named"},
        {"format offset not a record multiple", [&](std::string& s) { s[record(0, 21)] += 1; },
         StatusCode::BadIndex, "text offset"},
        {"format offset one record short", [&](std::string& s) { s[record(0, 21)] -= 27; },
         StatusCode::BadIndex, "not the start of a heading line"},
        {"format line count", [&](std::string& s) { s[record(0, 25)] += 1; }, StatusCode::BadIndex,
         "The format record counts"},
        {"name character", [&](std::string& s) { s[record(2, 2)] = 'X'; }, StatusCode::BadIndex,
         "record 2 is named 'SXort'"},
        {"name length", [&](std::string& s) { s[record(3, 0)] = 4; }, StatusCode::BadIndex,
         "record 3 is named"},
        {"name length past the field", [&](std::string& s) { s[record(1, 0)] = 21; }, StatusCode::BadIndex,
         "21 characters"},
        {"name tail", [&](std::string& s) { s[record(2, 10)] = 0; }, StatusCode::BadIndex,
         "name field after 'Short'"},
        {"offset into a line", [&](std::string& s) { s[record(2, 21)] += 1; }, StatusCode::BadIndex,
         "not the start of a heading line"},
        {"offset onto a plain line", [&](std::string& s) { s[record(1, 21)] += 17; }, StatusCode::BadIndex,
         "not the start of a heading line"},
        {"offsets out of order", [&](std::string& s) { std::swap(s[record(2, 21)], s[record(3, 21)]); },
         StatusCode::BadIndex, "not after the one before"},
        {"offset outside the text", [&](std::string& s) { s[record(3, 22)] = 0x70; }, StatusCode::BadIndex,
         "outside the text"},
        {"line count", [&](std::string& s) { s[record(1, 25)] = 3; }, StatusCode::BadIndex,
         "record 1 counts 3 lines, the text has 2"},
        {"heading without record", [&](std::string& s) { s[good.size() - 4] = '\f'; }, StatusCode::BadIndex,
         "has no record"},
        {"text without final line end", [&](std::string& s) { s.back() = 'z'; }, StatusCode::BadIndex,
         "does not end with a line end"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::string indexed = good;
        change.apply(indexed);
        WriteFileBytes(dir / "BAD.HLZ", BuildContainer(indexed, 6000));
        HelpFile file;
        Status result = CheckHelpFile(file, dir / "BAD.HLZ");
        EXPECT_EQ(result.code, change.status) << result.message;
        EXPECT_NE(result.message.find(change.words), std::string::npos) << result.message;
    }
}

// Reading every chapter in order with the blocks expanded ahead on several
// threads gives every chapter as reading without; on a file with a damaged
// block in the middle, the same chapters come out before the same fault.
TEST(HelpFileTest, ReadingAheadChangesNothingButTheTime) {
    std::string text;
    for (int c = 1; c <= 400; ++c)
        text += "\fPart" + std::to_string(c) + "\r\n" +
                std::string(static_cast<size_t>(200 + c % 300), 'a' + c % 26) + "\r\n";
    ScratchDir dir;
    const std::string packed = PackWithTomepk(dir, text, "/1");  // about 200 blocks
    Bytes damaged = ReadFileBytes(packed);
    HelpFile probe;
    ASSERT_TRUE(OpenHelpFile(probe, packed).Ok());
    ASSERT_GT(probe.header.blockCount, 100u);
    const uint32_t middle = probe.header.blockCount / 2;
    damaged[probe.blockTable[middle] + LengthWordSize + 3] ^= 0x5A;  // inside block middle's stream
    WriteFileBytes(dir / "DAMAGED.HLZ", damaged);

    for (const std::string& path : {packed, dir / "DAMAGED.HLZ"}) {
        SCOPED_TRACE(path);
        std::vector<std::string> texts[2];
        Status last[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            HelpReader reader;
            ASSERT_TRUE(reader.Open(path).Ok());
            reader.ReadAhead(ahead == 1);
            for (const Chapter& chapter : reader.Chapters()) {
                std::string chapterText;
                last[ahead] = reader.ReadChapter(chapter, chapterText);
                if (!last[ahead].Ok()) break;
                texts[ahead].push_back(chapterText);
            }
        }
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(last[0].Ok(), path == packed) << last[0].message;
        EXPECT_EQ(last[1].code, last[0].code);
        EXPECT_EQ(last[1].message, last[0].message);
    }
}

// A read in order takes in one round of blocks while the next one expands
// on the kept threads: during the first round the second is under way, and
// a damaged block anywhere (the first round, the edge of the second, deep
// in a later one, the last block) gives the bytes before it and then its
// own fault, from a stream of the whole file and from the full check alike,
// as reading block after block gives them.
TEST(HelpFileTest, RoundsExpandingAheadKeepEveryByteAndFault) {
    const Bytes words = RandomText(31, 600 * 1024);
    std::string text = "\fFirst chapter\r\n";
    text.append(words.begin(), words.end());
    ScratchDir dir;
    const std::string packed = PackWithTomepk(dir, text, "/1");
    const Bytes good = ReadFileBytes(packed);
    HelpFile probe;
    ASSERT_TRUE(OpenHelpFile(probe, packed).Ok());
    const uint32_t count = probe.header.blockCount;
    ASSERT_GT(count, 3 * PrefetchBlocks);

    {
        SCOPED_TRACE("sound file");
        HelpFile file;
        ASSERT_TRUE(OpenHelpFile(file, packed).Ok());
        file.readAhead = true;
        std::string all;
        bool sawNextRound = false;
        size_t pieces = 0;
        ASSERT_TRUE(StreamHelpBytes(file, 0, file.expandedSize, [&](std::string_view piece) {
                        // A piece a block; the blocks under the index were read on opening.
                        if (++pieces == 3) {
                            uint32_t first = 0, last = 0;
                            sawNextRound = BlockRoundUnderWay(file, first, last) && first >= PrefetchBlocks &&
                                           last == first + PrefetchBlocks - 1;
                        }
                        all.append(piece);
                        return true;
                    }).Ok());
        EXPECT_TRUE(sawNextRound) << "the second round was not expanding while the first was read";
        std::string whole;
        HelpFile plain;
        ASSERT_TRUE(OpenHelpFile(plain, packed).Ok());
        ASSERT_TRUE(ReadHelpBytes(plain, 0, plain.expandedSize, whole).Ok());
        EXPECT_TRUE(all == whole);
        HelpFile checked;
        EXPECT_TRUE(CheckHelpFile(checked, packed).Ok());

        // A read of a range that its caller stops early gives the kept
        // threads back when it returns; a read that goes on in order keeps
        // its round for the next call.
        for (const bool ahead : {false, true}) {
            HelpFile partial;
            ASSERT_TRUE(OpenHelpFile(partial, packed).Ok());
            partial.readAhead = ahead;
            size_t taken = 0;
            ASSERT_TRUE(StreamHelpBytes(partial, 0, partial.expandedSize, [&](std::string_view) {
                            return ++taken < 3;
                        }).Ok());
            uint32_t first = 0, last = 0;
            EXPECT_EQ(BlockRoundUnderWay(partial, first, last), ahead);
        }
    }

    for (uint32_t damagedBlock :
         {5u, PrefetchBlocks - 1, PrefetchBlocks, PrefetchBlocks + 1, 2 * PrefetchBlocks + 40, count - 1}) {
        SCOPED_TRACE("block " + std::to_string(damagedBlock) + " damaged");
        // A flip that the block's expansion finds, block by block.
        Bytes bad;
        std::string fault;
        for (size_t at = 3; fault.empty() && at < probe.blockLengths[damagedBlock]; ++at) {
            bad = good;
            bad[probe.blockTable[damagedBlock] + LengthWordSize + at] ^= 0x5A;
            WriteFileBytes(dir / "BAD.HLZ", bad);
            HelpFile single;
            ASSERT_TRUE(OpenHelpFile(single, dir / "BAD.HLZ", false).Ok());
            const std::vector<uint8_t>* bytes = nullptr;
            fault = ExpandHelpBlock(single, damagedBlock, bytes).message;
        }
        ASSERT_NE(fault, "");

        HelpFile file;
        ASSERT_TRUE(OpenHelpFile(file, dir / "BAD.HLZ", false).Ok());
        file.readAhead = true;
        uint64_t got = 0;
        const Status streamed = StreamHelpBytes(file, 0, file.expandedSize, [&](std::string_view piece) {
            got += piece.size();
            return true;
        });
        EXPECT_EQ(streamed.message, fault);
        EXPECT_EQ(got, uint64_t{damagedBlock} * file.header.blockSize);
        HelpFile checked;
        if (damagedBlock > 0) {
            // The full check names the chapters the block holds as well.
            std::string named = fault;
            named.insert(named.find(':'), " (chapter First)");
            EXPECT_EQ(CheckHelpFile(checked, dir / "BAD.HLZ").message, named);
        }
    }
}

}  // namespace
}  // namespace tome::test
