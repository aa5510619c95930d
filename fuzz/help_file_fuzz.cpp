// Fuzz target: the random-access reader and the full check on arbitrary
// bytes taken as a compressed help file. Opening either fails with a message
// or gives chapters that tile the text; every chapter reads, a chapter that
// fits the block cache reads again without expanding anything, and whenever
// the full check passes, the expander's own walk
// over the container gives the very same indexed help file; tome's chapter
// lookup finds every chapter by number.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tome/tome.h>
#include "cli/chapter_lookup.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"
#include "phases/expand_container.h"
#include "reader/help_check.h"
#include "reader/help_file.h"

namespace {

// Keeps one input from expanding for long: the header may claim up to 65535
// blocks of up to 65476 bytes.
constexpr uint64_t MaxExpandedBytes = 64 << 20;

void CheckChapters(tome::HelpFile& file) {
    const uint64_t textSize = file.expandedSize - file.textOffset;
    uint64_t covered = 0;
    FUZZ_CHECK(file.chapters.empty() || file.chapters.front().number <= 1);
    for (size_t i = 0; i < file.chapters.size(); ++i) {
        const tome::Chapter& chapter = file.chapters[i];
        FUZZ_CHECK(chapter.textStart == covered);  // chapters follow each other without a gap
        FUZZ_CHECK(chapter.byteSize > 0);
        FUZZ_CHECK(chapter.firstBlock <= chapter.lastBlock && chapter.lastBlock < file.header.blockCount);
        FUZZ_CHECK(chapter.name.size() <= tome::RecordNameMax);
        FUZZ_CHECK(chapter.number == file.chapters.front().number + i);  // 0 only for the preamble
        covered += chapter.byteSize;
    }
    FUZZ_CHECK(covered == textSize);
    FUZZ_CHECK(file.textOffset == tome::RecordSize * (file.records.size() + 1));
}

// Every chapter reads (or its block is reported corrupt or missing); reading it again
// expands nothing more when its blocks fit the reader's cache. Read in
// order, the chapters expand each block about once.
void ReadEveryChapter(tome::HelpFile& file) {
    std::string text;
    uint32_t firstReads = 0;
    for (const tome::Chapter& chapter : file.chapters) {
        const uint32_t before = file.blocksExpanded;
        tome::Status result = tome::ReadChapterText(file, chapter, text);
        firstReads += file.blocksExpanded - before;
        if (!result.Ok()) {
            // A damaged block, a block whose checksum fails, or one past the
            // end of a file cut short (which opens when its first block is whole).
            const bool cut =
                result.code == tome::StatusCode::Truncated && file.soundBlocks < file.header.blockCount;
            FUZZ_CHECK((result.code == tome::StatusCode::BadBlock ||
                        result.code == tome::StatusCode::BadChecksum || cut) &&
                       !result.message.empty());
            continue;
        }
        FUZZ_CHECK(text.size() == chapter.byteSize);
        const uint32_t expanded = file.blocksExpanded;
        FUZZ_CHECK(tome::ReadChapterText(file, chapter, text).Ok());
        const uint32_t blocks = chapter.lastBlock - chapter.firstBlock + 1;
        FUZZ_CHECK(blocks > tome::BlockCacheSize ? file.blocksExpanded - expanded <= blocks
                                                 : file.blocksExpanded == expanded);
    }
    FUZZ_CHECK(firstReads <= file.header.blockCount + file.chapters.size() + 1);
}

// The reader and the expander must agree on every file that both take.
void CompareWithExpander(tome::HelpFile& file, const std::string& path) {
    std::string all;
    if (!tome::ReadHelpBytes(file, 0, file.expandedSize, all).Ok()) return;
    const std::string outPath = path + ".out";
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(in >= 0 && out >= 0);
    tome::Status status = tome::ExpandContainer(in, out, 1, nullptr);
    close(in);
    close(out);
    FUZZ_CHECK(status.Ok());
    std::vector<uint8_t> expanded = tome::fuzz::ReadWholeFile(outPath);
    FUZZ_CHECK(std::string(expanded.begin(), expanded.end()) == all);
}

}  // namespace

int FuzzHelpFile(const uint8_t* data, size_t size) {
    const std::string path = tome::fuzz::ScratchDir() + "/help_file.HLZ";
    tome::fuzz::WriteWholeFile(path, data, size);

    tome::HelpFile file;
    tome::Status opened = tome::OpenHelpFile(file, path);
    if (!opened.Ok()) {
        FUZZ_CHECK(!opened.message.empty() && opened.message.find('\n') == std::string::npos);
        return 0;
    }
    CheckChapters(file);
    if (file.expandedSize > MaxExpandedBytes) return 0;
    ReadEveryChapter(file);

    // Lookups by number and by a name taken from the file itself.
    tome::HelpReader reader;
    FUZZ_CHECK(reader.Open(path).Ok());
    FUZZ_CHECK(reader.Chapters().size() == file.chapters.size());
    for (const tome::Chapter& chapter : reader.Chapters()) {
        tome::cli::ChapterMatch byNumber =
            tome::cli::FindChapter(reader, "#" + std::to_string(chapter.number));
        FUZZ_CHECK(byNumber.chapter && &reader.Chapters()[byNumber.position] == &chapter);
        tome::cli::ChapterMatch byName = tome::cli::FindChapter(reader, chapter.name);
        FUZZ_CHECK(byName.chapter || !byName.message.empty());
    }

    // A reader that reads only the records it is asked for finds every
    // chapter as the whole index has it, and no other.
    tome::HelpReader onDemand;
    FUZZ_CHECK(onDemand.Open(path, tome::IndexReading::OnDemand).Ok());
    const uint32_t last = reader.Chapters().empty() ? 0 : reader.Chapters().back().number;
    for (uint32_t number = 0; number <= last + 1; ++number) {
        tome::Chapter chapter;
        bool found = false;
        FUZZ_CHECK(onDemand.FindChapter(number, chapter, found).Ok());
        const tome::Chapter* whole = nullptr;
        for (const tome::Chapter& each : reader.Chapters())
            if (each.number == number) whole = &each;
        FUZZ_CHECK(found == (whole != nullptr));
        if (found) {
            FUZZ_CHECK(chapter.name == whole->name && chapter.lineCount == whole->lineCount &&
                       chapter.linesStored == whole->linesStored && chapter.textStart == whole->textStart &&
                       chapter.byteSize == whole->byteSize && chapter.firstBlock == whole->firstBlock &&
                       chapter.lastBlock == whole->lastBlock);
        }
    }

    tome::HelpFile checked;
    tome::Status result = tome::CheckHelpFile(checked, path);
    FUZZ_CHECK(result.Ok() || !result.message.empty());
    if (result.Ok()) CompareWithExpander(checked, path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzHelpFile(data, size);
}
