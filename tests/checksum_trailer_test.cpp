// The checksum trailer through the library: its layout, trailers that lie
// (each read as a file without sums, with its fault named), every read
// verifying the blocks it expands, every bit of a small file flipped, the
// readers of the format that know nothing of the trailer, and a file cut
// short that still gives what its whole blocks hold.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tome/tome.h>

#include "format/checksum_trailer.h"
#include "format/container_format.h"
#include "fuzz/reference_decoder.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// Three chapters and a preamble; with 1024-byte blocks the text spans
// several blocks, so that one block can be damaged while others stay sound.
std::string SmallText() {
    return "A preamble line.\r\n\fAlpha first chapter\r\nalpha text\r\n\fBeta\r\nbeta text\r\nmore beta\r\n"
           "\fGamma\r\ngamma\r\n";
}

std::string ManyBlocksText() {
    std::string text = "Before the chapters.\r\n";
    for (int c = 1; c <= 40; ++c) {
        text += "\fChapter" + std::to_string(c) + " of the manual\r\n";
        const Bytes words = RandomText(static_cast<uint64_t>(c), 700);
        text.append(words.begin(), words.end());
        text += "\r\n";
    }
    return text;
}

Bytes Pack(const std::string& text, bool checksum, uint16_t blockSize = 6000) {
    PackSettings settings;
    settings.blockSize = blockSize;
    settings.checksum = checksum;
    std::vector<uint8_t> packed;
    const Status status = PackText(text, packed, settings);
    EXPECT_TRUE(status.Ok()) << status.message;
    return packed;
}

std::string Unpack(const Bytes& packed, Status& status) {
    std::string text;
    status = UnpackText(packed, text, UnpackSettings{});
    return text;
}

// Every chapter's stored text, in order, or the first failure.
Status ReadAllChapters(HelpReader& reader, std::vector<std::string>& texts) {
    texts.clear();
    for (const Chapter& chapter : reader.Chapters()) {
        std::string text;
        Status status = reader.ReadChapter(chapter, text);
        if (!status.Ok()) return status;
        texts.push_back(text);
    }
    return {};
}

// The container as the format describes it, walked through its length
// words with the reference decoder: every block expanded, whatever follows
// the last one never looked at.
Bytes ReferenceExpand(const Bytes& file) {
    const CompressedHeader header = LoadHeader(file.data() + MagicSize);
    size_t at = TableOffset + TableEntrySize * header.blockCount;
    Bytes indexed;
    for (uint32_t i = 0; i < header.blockCount; ++i) {
        const uint16_t length = LoadLe16(file.data() + at);
        at += LengthWordSize;
        const int64_t expected = ExpectedBlockSize(header, i);
        fuzz::ReferenceResult block = fuzz::ReferenceDecode(file.data() + at, length, expected);
        indexed.insert(indexed.end(), block.bytes.begin(), block.bytes.begin() + expected);
        at += length;
    }
    return indexed;
}

TEST(ChecksumTrailerTest, LayoutOfATrailer) {
    ChecksumTrailer sums;
    sums.headerSum = 0x0102030405060708u;
    sums.textSum = 0x1112131415161718u;
    sums.blockSums = {0x2122232425262728u, 0x3132333435363738u};
    const Bytes trailer = EncodeTrailer(sums);
    ASSERT_EQ(trailer.size(), TrailerSize(2));
    ASSERT_EQ(trailer.size(), 56u);
    EXPECT_EQ(trailer[0], 0x08);   // headerSum, little-endian
    EXPECT_EQ(trailer[8], 0x18);   // textSum
    EXPECT_EQ(trailer[16], 0x28);  // block 0
    EXPECT_EQ(trailer[24], 0x38);  // block 1
    EXPECT_EQ(LoadLe16(&trailer[32]), TrailerVersion);
    EXPECT_EQ(LoadLe16(&trailer[34]), 2);
    EXPECT_EQ(LoadLe32(&trailer[36]), 56u);
    EXPECT_EQ(std::string(trailer.end() - 8, trailer.end()), "TOMESUM1");
    // The own sum covers everything before it.
    uint64_t own = 0;
    for (int i = 7; i >= 0; --i)
        own = (own << 8) | trailer[40 + i];
    EXPECT_EQ(own, ChecksumOf(trailer.data(), 40));

    ChecksumTrailer back;
    EXPECT_EQ(DecodeTrailer(trailer.data(), trailer.size(), 2, back), TrailerFault::None);
    EXPECT_EQ(back.headerSum, sums.headerSum);
    EXPECT_EQ(back.textSum, sums.textSum);
    EXPECT_EQ(back.blockSums, sums.blockSums);
    // The sum of a block covers its length word as well as its bytes.
    const uint8_t stored[] = {3, 0, 'a', 'b', 'c'};
    EXPECT_EQ(BlockChecksum(3, stored + 2), ChecksumOf(stored, sizeof stored));
}

// A packed file with sums is the file without them, then the trailer; every
// reader of the format (TOMEUN, the reference decoder) expands it to the
// same bytes, and the library verifies it.
TEST(ChecksumTrailerTest, EveryReaderOfTheFormatIgnoresTheTrailer) {
    for (bool best : {false, true}) {
        SCOPED_TRACE(best ? "best" : "greedy");
        PackSettings settings;
        settings.blockSize = 1024;
        settings.best = best;
        std::vector<uint8_t> plain, summed;
        ASSERT_TRUE(PackText(ManyBlocksText(), plain, settings).Ok());
        settings.checksum = true;
        ASSERT_TRUE(PackText(ManyBlocksText(), summed, settings).Ok());
        const CompressedHeader header = LoadHeader(plain.data() + MagicSize);
        ASSERT_EQ(summed.size(), plain.size() + TrailerSize(header.blockCount));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), summed.begin()));
        EXPECT_EQ(ReferenceExpand(summed), ReferenceExpand(plain));

        ScratchDir dir;
        WriteFileBytes(dir / "PLAIN.HLZ", plain);
        WriteFileBytes(dir / "SUMMED.HLZ", summed);
        for (const char* name : {"PLAIN", "SUMMED"}) {
            RunOptions options;
            options.cwd = dir.path;
            const RunResult run = RunProgram(TomeunPath(), {std::string(name) + ".HLZ"}, options);
            EXPECT_EQ(run.exitCode, 0) << run.out;
        }
        EXPECT_EQ(ReadFileBytes(dir / "SUMMED.HLP"), ReadFileBytes(dir / "PLAIN.HLP"));

        HelpReader reader;
        ASSERT_TRUE(reader.OpenBytes(summed, "SUMMED").Ok());
        EXPECT_TRUE(reader.Info().checksums);
        EXPECT_EQ(reader.Info().trailingBytes, 0u);
        EXPECT_EQ(reader.Info().containerSize, plain.size());
        EXPECT_TRUE(reader.Check().Ok());
        Status status;
        EXPECT_EQ(Unpack(summed, status), Unpack(plain, status));
        EXPECT_TRUE(status.Ok());
    }
}

// Trailers that lie, each read as a file without sums: the fault named, no
// trailing-data warning, every chapter read as from the file without one.
TEST(ChecksumTrailerTest, LyingTrailersAreIgnoredAndNamed) {
    const Bytes plain = Pack(ManyBlocksText(), false, 1024);
    const Bytes summed = Pack(ManyBlocksText(), true, 1024);
    const size_t end = plain.size();
    const size_t tail = summed.size() - TrailerTailSize;  // version, count, size, own sum, magic
    const Bytes otherFile = Pack(ManyBlocksText() + "one more line\r\n", true, 1024);
    const Bytes fewerBlocks = Pack(SmallText(), true, 1024);
    auto resum = [&](Bytes& b) {
        const uint64_t own = ChecksumOf(b.data() + end, b.size() - end - 16);
        for (int i = 0; i < 8; ++i)
            b[b.size() - 16 + i] = static_cast<uint8_t>(own >> (8 * i));
    };
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
        const char* fault;  // "": no trailer at all, the bytes are trailing data
    } cases[] = {
        {"size field too large", [&](Bytes& b) { b[tail + 4] += 8; }, "its size does not fit the file"},
        {"size field too large, own sum made to fit",
         [&](Bytes& b) {
             b[tail + 4] += 8;
             resum(b);
         },
         "its size does not fit the file"},
        {"block count of another file, own sum made to fit",
         [&](Bytes& b) {
             b[tail + 2] -= 1;
             resum(b);
         },
         "it is for another number of blocks"},
        {"a block sum changed", [&](Bytes& b) { b[end + 20] ^= 1; }, "its own checksum does not match"},
        {"own sum changed", [&](Bytes& b) { b[tail + 9] ^= 0x80; }, "its own checksum does not match"},
        {"magic changed", [&](Bytes& b) { b.back() ^= 1; }, "its magic is damaged"},
        {"a later version",
         [&](Bytes& b) {
             b[tail] = 9;
             resum(b);
         },
         "its version is not known to this reader"},
        {"the trailer of a file of other bytes",
         [&](Bytes& b) {
             b.resize(end);
             b.insert(b.end(), otherFile.end() - static_cast<long>(summed.size() - end), otherFile.end());
         },
         "it does not match this file's header and block table"},
        {"the trailer of a file of fewer blocks",
         [&](Bytes& b) {
             b.resize(end);
             b.insert(b.end(), fewerBlocks.begin() + static_cast<long>(Pack(SmallText(), false, 1024).size()),
                      fewerBlocks.end());
         },
         "its size does not fit the file"},
        {"only its last 30 bytes",
         [&](Bytes& b) { b.erase(b.begin() + static_cast<long>(end), b.end() - 30); }, "it is cut short"},
        {"cut short at its end: it still starts with the header's sum", [&](Bytes& b) { b.pop_back(); },
         "it is cut short"},
        {"bytes of another kind after the last block",
         [&](Bytes& b) {
             b.resize(end);
             b.resize(end + 20, 'x');
         },
         ""},
    };
    HelpReader sound;
    ASSERT_TRUE(sound.OpenBytes(plain, "plain").Ok());
    std::vector<std::string> expected;
    ASSERT_TRUE(ReadAllChapters(sound, expected).Ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = summed;
        c.change(file);
        HelpReader reader;
        const Status opened = reader.OpenBytes(file, "lying");
        ASSERT_TRUE(opened.Ok()) << opened.message;
        const HelpFileInfo info = reader.Info();
        EXPECT_FALSE(info.checksums);
        EXPECT_EQ(info.trailerFault, c.fault);
        EXPECT_EQ(info.trailingBytes, *c.fault ? 0u : file.size() - end);
        EXPECT_EQ(info.containerSize, end);
        std::vector<std::string> texts;
        ASSERT_TRUE(ReadAllChapters(reader, texts).Ok());
        EXPECT_EQ(texts, expected);
        EXPECT_TRUE(reader.Check().Ok());
        Status status;
        EXPECT_EQ(Unpack(file, status), Unpack(plain, status));
        EXPECT_TRUE(status.Ok()) << status.message;
    }
}

// The last block's bytes may end with what looks like a trailer's magic:
// with nothing after the last block there is no trailer to look for.
TEST(ChecksumTrailerTest, MagicInTheLastBlockIsNoTrailer) {
    Bytes file = Pack(SmallText(), false);
    const uint16_t length = LoadLe16(file.data() + TableOffset + TableEntrySize);
    // The decoder stops at the block's size, so bytes after its stream are
    // never read: a sound block that ends with the magic.
    file.insert(file.end(), TrailerMagic.begin(), TrailerMagic.end());
    StoreLe16(file.data() + TableOffset + TableEntrySize,
              static_cast<uint16_t>(length + TrailerMagic.size()));
    HelpReader reader;
    ASSERT_TRUE(reader.OpenBytes(file, "forged").Ok());
    EXPECT_FALSE(reader.Info().checksums);
    EXPECT_EQ(reader.Info().trailerFault, "");
    EXPECT_EQ(reader.Info().trailingBytes, 0u);
    EXPECT_TRUE(reader.Check().Ok());
}

// With sums, a changed block is refused before it is expanded, by every
// read; the other blocks still read, and the survey names it alone.
TEST(ChecksumTrailerTest, EveryReadVerifiesTheBlocksItExpands) {
    const std::string text = ManyBlocksText();
    Bytes file = Pack(text, true, 1024);
    HelpReader sound;
    ASSERT_TRUE(sound.OpenBytes(file, "sound").Ok());
    std::vector<std::string> expected;
    ASSERT_TRUE(ReadAllChapters(sound, expected).Ok());
    const ParsedContainer parsed = ParseContainer(file);
    const uint32_t damagedBlock = static_cast<uint32_t>(parsed.blocks.size() / 2);
    // The last byte's padding bits: the stream expands the same with either
    // value, so only the sum can tell.
    file[parsed.blocks[damagedBlock].offset + LengthWordSize + parsed.blocks[damagedBlock].data.size() - 1] ^=
        1;

    HelpReader reader;
    ASSERT_TRUE(reader.OpenBytes(file, "damaged").Ok());
    size_t refused = 0;
    for (size_t k = 0; k < reader.Chapters().size(); ++k) {
        const Chapter& chapter = reader.Chapters()[k];
        std::string got;
        const Status status = reader.ReadChapter(chapter, got);
        if (chapter.firstBlock <= damagedBlock && damagedBlock <= chapter.lastBlock) {
            ++refused;
            EXPECT_EQ(status.code, StatusCode::BadChecksum);
            EXPECT_NE(status.message.find("Corrupt block " + std::to_string(damagedBlock) + " (chapter"),
                      std::string::npos)
                << status.message;
            EXPECT_NE(status.message.find(chapter.name), std::string::npos) << status.message;
        } else {
            EXPECT_TRUE(status.Ok()) << status.message;
            EXPECT_EQ(got, expected[k]);
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(reader.Check().code, StatusCode::BadChecksum);
    std::vector<DamagedBlock> damaged;
    ASSERT_TRUE(reader.FindDamagedBlocks(damaged).Ok());
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].block, damagedBlock);
    EXPECT_FALSE(damaged[0].chapters.empty());
    Status status;
    Unpack(file, status);
    EXPECT_FALSE(status.Ok());

    // Without the sums the same change goes unseen: the structure is sound.
    Bytes plain(file.begin(), file.begin() + static_cast<long>(parsed.end));
    HelpReader unsummed;
    ASSERT_TRUE(unsummed.OpenBytes(plain, "plain").Ok());
    EXPECT_TRUE(unsummed.Check().Ok());
}

// Every bit of a small file with sums: opening, the full check or the
// trailer says something is wrong, and no read gives a wrong text.
TEST(ChecksumTrailerTest, EveryFlippedBitIsFound) {
    const std::string text = SmallText();
    const Bytes file = Pack(text, true);
    HelpReader sound;
    ASSERT_TRUE(sound.OpenBytes(file, "sound").Ok());
    std::vector<std::string> expected;
    ASSERT_TRUE(ReadAllChapters(sound, expected).Ok());
    Status status;
    const std::string unpacked = Unpack(file, status);
    ASSERT_TRUE(status.Ok());
    for (size_t bit = 0; bit < 8 * file.size(); ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        Bytes flipped = file;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        HelpReader reader;
        const Status opened = reader.OpenBytes(flipped, "flipped");
        if (opened.Ok()) {
            const bool found = !reader.Check().Ok() || !reader.Info().trailerFault.empty() ||
                               reader.Info().trailingBytes > 0;
            EXPECT_TRUE(found);
            HelpReader again;
            ASSERT_TRUE(again.OpenBytes(flipped, "flipped").Ok());
            for (size_t k = 0; k < again.Chapters().size() && k < expected.size(); ++k) {
                std::string got;
                if (again.ReadChapter(again.Chapters()[k], got).Ok() &&
                    again.Chapters()[k].name == sound.Chapters()[k].name) {
                    EXPECT_EQ(got, expected[k]) << "chapter " << k;
                }
            }
        }
        const std::string back = Unpack(flipped, status);
        if (status.Ok()) {
            EXPECT_EQ(back, unpacked);
        }
    }
}

// A file cut short: opening succeeds while the format record's block is
// whole, the damage is named, the whole blocks read exactly, and the sound
// unpack gives the text up to the cut.
TEST(ChecksumTrailerTest, AFileCutShortKeepsItsWholeBlocks) {
    const std::string text = ManyBlocksText();
    for (bool checksum : {false, true}) {
        const Bytes file = Pack(text, checksum, 1024);
        const ParsedContainer parsed = ParseContainer(file);
        HelpReader sound;
        ASSERT_TRUE(sound.OpenBytes(file, "sound").Ok());
        std::vector<std::string> expected;
        ASSERT_TRUE(ReadAllChapters(sound, expected).Ok());
        Status status;
        const std::string whole = Unpack(file, status);
        for (size_t cut : {parsed.end - 10, parsed.end / 2}) {
            SCOPED_TRACE((checksum ? "with sums, cut at " : "cut at ") + std::to_string(cut));
            const Bytes shorter(file.begin(), file.begin() + static_cast<long>(cut));
            HelpReader reader;
            ASSERT_TRUE(reader.OpenBytes(shorter, "cut").Ok());
            const HelpFileInfo info = reader.Info();
            EXPECT_FALSE(info.checksums);
            ASSERT_LT(info.soundBlocks, info.blockCount);
            EXPECT_EQ(info.damage, "File is truncated in block " + std::to_string(info.soundBlocks));
            ASSERT_EQ(reader.Chapters().size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                std::string got;
                const Status read = reader.ReadChapter(reader.Chapters()[k], got);
                if (reader.Chapters()[k].lastBlock < info.soundBlocks) {
                    EXPECT_TRUE(read.Ok()) << read.message;
                    EXPECT_EQ(got, expected[k]);
                } else {
                    EXPECT_EQ(read.code, StatusCode::Truncated);
                    EXPECT_EQ(read.message, info.damage);
                }
            }
            EXPECT_EQ(reader.Check().code, StatusCode::Truncated);

            ScratchDir dir;
            WriteFileBytes(dir / "cut.HLZ", shorter);
            const int in = open((dir / "cut.HLZ").c_str(), O_RDONLY | O_CLOEXEC);
            const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::vector<DamagedBlock> damaged;
            status = UnpackSoundBlocks(in, out, UnpackSettings{},
                                       [&](const DamagedBlock& d) { damaged.push_back(d); });
            close(in);
            close(out);
            ASSERT_TRUE(status.Ok()) << status.message;
            ASSERT_EQ(damaged.size(), info.blockCount - info.soundBlocks);
            EXPECT_EQ(damaged.front().block, info.soundBlocks);
            EXPECT_EQ(damaged.front().fault.message, info.damage);
            EXPECT_EQ(damaged.back().textEnd, text.size() - std::count(text.begin(), text.end(), '\n'));
            // The text up to the first missing byte is the text of the whole
            // file; nothing of the missing blocks is made up.
            const std::string salvaged = ReadFileText(dir / "out.txt");
            EXPECT_LT(salvaged.size(), whole.size());
            EXPECT_EQ(whole.substr(0, salvaged.size() - 2), salvaged.substr(0, salvaged.size() - 2));
        }
    }
}

}  // namespace
}  // namespace tome::test
