// Chapter access benchmark: one chapter from the middle of a large help text
// (the corpus texts joined ten times), read the way `tome show` reads it
// (open, the chapter's index records or the whole index, the chapter's
// blocks) against expanding the whole file
// first and cutting the chapter out, serially and on every hardware thread.
// Prints one table of medians; every chapter read is checked.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <tome/tome.h>
#include "phases/expand_container.h"
#include "reader/help_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// An anonymous in-memory file; owns its descriptor.
struct MemoryFile {
    int handle = memfd_create("chapter_bench", MFD_CLOEXEC);
    MemoryFile() = default;
    ~MemoryFile() {
        if (handle >= 0) close(handle);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};
constexpr int Copies = 10;
constexpr int Repetitions = 9;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Work>
double MedianSeconds(Work work) {
    std::vector<double> times;
    for (int i = 0; i < Repetitions; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool Fail(const std::string& message) {
    std::fprintf(stderr, "chapter_bench: %s\n", message.c_str());
    return false;
}

bool Run() {
    std::vector<std::string> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR))
        if (entry.path().extension() == ".txt") corpus.push_back(entry.path().string());
    std::sort(corpus.begin(), corpus.end());
    std::string text;
    for (int copy = 0; copy < Copies; ++copy)
        for (const std::string& path : corpus)
            text += ReadText(path);
    if (text.empty()) return Fail("no corpus texts in " TOME_CORPUS_DIR);

    std::vector<uint8_t> packedBytes;
    if (!tome::PackText(text, packedBytes, tome::PackSettings{}).Ok()) return Fail("pack failed");
    MemoryFile packed;
    if (write(packed.handle, packedBytes.data(), packedBytes.size()) !=
        static_cast<ssize_t>(packedBytes.size())) {
        return Fail("cannot write the packed file to memory");
    }
    const std::string hlz = "/proc/self/fd/" + std::to_string(packed.handle);

    tome::HelpFile probe;
    if (!tome::OpenHelpFile(probe, hlz).Ok()) return Fail("cannot open the packed file");
    // The first chapter from the middle on that has a name and a few
    // kilobytes of text.
    size_t chosen = probe.chapters.size() / 2;
    while (chosen + 1 < probe.chapters.size() &&
           (probe.chapters[chosen].name.empty() || probe.chapters[chosen].byteSize < 4000)) {
        ++chosen;
    }
    const tome::Chapter middle = probe.chapters[chosen];
    const std::string wanted = "#" + std::to_string(middle.number);
    std::string expected;
    tome::ReadChapterText(probe, middle, expected);

    // As `tome show #N` does: a fresh reader, the format record, the
    // chapter's two records, then the chapter.
    uint32_t showBlocks = 0;
    bool showRight = true;
    double show = MedianSeconds([&] {
        tome::HelpReader reader;
        tome::Chapter chapter;
        bool found = false;
        std::string shown;
        showRight &= reader.Open(hlz, tome::IndexReading::OnDemand).Ok();
        showRight &= reader.FindChapter(middle.number, chapter, found).Ok() && found;
        showRight &= reader.ReadChapter(chapter, shown).Ok();
        showRight &= shown == expected;
        showBlocks = reader.BlocksExpanded();
    });

    // As `tome show NAME` does: the whole index, then the chapter.
    uint32_t byNameBlocks = 0;
    double byName = MedianSeconds([&] {
        tome::HelpFile file;
        std::string chapter;
        showRight &= tome::OpenHelpFile(file, hlz).Ok();
        showRight &= tome::ReadChapterText(file, file.chapters[chosen], chapter).Ok();
        showRight &= chapter == expected;
        byNameBlocks = file.blocksExpanded;
    });

    // Every block expanded, then the chapter cut from the expanded bytes.
    bool fullRight = true;
    double full = MedianSeconds([&] {
        tome::HelpFile file;
        fullRight &= tome::OpenHelpFile(file, hlz).Ok();
        const std::vector<uint8_t>* bytes = nullptr;
        for (uint32_t b = 0; b < file.header.blockCount; ++b)
            fullRight &= tome::ExpandHelpBlock(file, b, bytes).Ok();
        std::string chapter;
        fullRight &= tome::ReadChapterText(file, middle, chapter).Ok() && chapter == expected;
    });

    // The whole container through the expander's pipeline into memory, then
    // the cut: what unpacking and picking the chapter out would cost.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    auto expandAll = [&](unsigned count) {
        return MedianSeconds([&] {
            MemoryFile out;
            int in = open(hlz.c_str(), O_RDONLY | O_CLOEXEC);
            fullRight &= tome::ExpandContainer(in, out.handle, count, nullptr).Ok();
            close(in);
            std::string chapter(middle.byteSize, '\0');
            fullRight &= pread(out.handle, chapter.data(), chapter.size(),
                               static_cast<off_t>(probe.textOffset + middle.textStart)) ==
                         static_cast<ssize_t>(chapter.size());
            fullRight &= chapter == expected;
        });
    };
    double pipelineSerial = expandAll(1);
    double pipelineParallel = expandAll(threads);
    if (!showRight || !fullRight) return Fail("a chapter came out wrong");

    std::printf("text %zu bytes, %zu chapters, %u blocks of 6000 bytes, file %llu bytes\n", text.size(),
                probe.chapters.size(), static_cast<unsigned>(probe.header.blockCount),
                static_cast<unsigned long long>(probe.fileSize));
    std::printf("chapter %s '%s': %llu bytes in blocks %u-%u; index in blocks 0-%u\n\n", wanted.c_str(),
                middle.name.c_str(), static_cast<unsigned long long>(middle.byteSize), middle.firstBlock,
                middle.lastBlock, tome::BlockOfOffset(probe, probe.textOffset - 1));
    std::printf("%-44s %10s %8s %9s\n", "method (median of 9)", "ms", "blocks", "vs show");
    std::printf("%-44s %10.3f %8u %8.1fx\n", "show #N: its records + chapter blocks", show * 1e3, showBlocks,
                1.0);
    std::printf("%-44s %10.3f %8u %8.1fx\n", "show NAME: whole index + chapter blocks", byName * 1e3,
                byNameBlocks, byName / show);
    std::printf("%-44s %10.3f %8u %8.1fx\n", "expand every block, cut (reader, 1 thread)", full * 1e3,
                static_cast<unsigned>(probe.header.blockCount), full / show);
    std::printf("%-44s %10.3f %8u %8.1fx\n", "expand container, cut (pipeline, 1 thread)",
                pipelineSerial * 1e3, static_cast<unsigned>(probe.header.blockCount), pipelineSerial / show);
    char label[64];
    std::snprintf(label, sizeof label, "expand container, cut (pipeline, %u threads)", threads);
    std::printf("%-44s %10.3f %8u %8.1fx\n", label, pipelineParallel * 1e3,
                static_cast<unsigned>(probe.header.blockCount), pipelineParallel / show);
    return true;
}

}  // namespace

int main() {
    return Run() ? 0 : 1;
}
