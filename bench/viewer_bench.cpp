// Viewer benchmark: a help file of the corpus texts joined ten times (about
// 13 MB of text, thousands of chapters) opened the way `tome view` opens it,
// timed to the first full screen model (the contents, or the contents with a
// chapter beside it), and the time from a key to the next full screen for
// chapters cold (expanded on the key; "first chapter after start" with no
// block of it expanded before) and expanded ahead by the background thread.
// Each row reports the blocks that the screen's reader expanded per run.
// First, the program itself on a pseudo-terminal of 80x24: from its start to
// the contents on the screen, and from Enter to the chapter's screen.
// Targets on this machine: the first screen within 50 ms, a chapter within
// 20 ms of its key.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "cli/viewer/chapter_store.h"
#include "cli/viewer/viewer_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tome::viewer;

constexpr int Copies = 10;
constexpr int StartRepetitions = 15;
constexpr double StartTargetMs = 50;
constexpr double KeyTargetMs = 20;

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

struct Timing {
    std::vector<double> ms;
    uint64_t blocks = 0;  // expanded by the screen's reader, summed
    double Median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void PrintRow(const char* what, Timing timing, double target, bool blocksKnown = true) {
    const double median = timing.Median(), worst = timing.Max();
    char blocks[32] = "-";
    if (blocksKnown) {
        std::snprintf(
            blocks, sizeof blocks, "%.1f",
            static_cast<double>(timing.blocks) / static_cast<double>(std::max<size_t>(timing.ms.size(), 1)));
    }
    const char* met = target == 0 ? "-" : worst <= target ? "yes" : "NO";
    std::printf("%-52s %6zu %9.2f %9.2f %9s %7.0f  %s\n", what, timing.ms.size(), median, worst, blocks,
                target, met);
}

// The packed file in the temporary folder, so that the program can open it too.
struct PackedFile {
    std::string path = (std::filesystem::temp_directory_path() / "viewer_bench_XXXXXX").string();
    int handle = mkstemp(path.data());
    ~PackedFile() {
        if (handle >= 0) {
            close(handle);
            unlink(path.c_str());
        }
    }
};

// tome view on a pseudo-terminal, read until it is quiet.
class ProgramOnTerminal {
  public:
    explicit ProgramOnTerminal(const std::string& path) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        started = Clock::now();
        child = forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            setenv("TERM", "xterm", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            execl(TOME_PATH, "tome", "view", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ProgramOnTerminal() {
        if (child > 0) {
            kill(child, SIGTERM);
            ReadFor(20);  // what it writes while it restores the terminal
            waitpid(child, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    bool Usable() const { return child > 0; }
    // Milliseconds from the start until the output has held text.
    double MsUntil(const std::string& text) {
        std::string seen;
        while (seen.find(text) == std::string::npos) {
            char buffer[65536];
            pollfd wait{master, POLLIN, 0};
            if (poll(&wait, 1, 5000) <= 0) return -1;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return -1;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return Ms(started);
    }
    // Reads whatever comes until nothing has come for quietMs; true if anything came.
    bool ReadFor(int quietMs) {
        bool any = false;
        pollfd wait{master, POLLIN, 0};
        while (poll(&wait, 1, quietMs) > 0) {
            char buffer[65536];
            if (read(master, buffer, sizeof buffer) <= 0) break;
            any = true;
            last = Clock::now();
        }
        return any;
    }
    // Milliseconds from sending keys to the last byte of the screen they give.
    double MsForKeys(const std::string& keys) {
        const auto sent = Clock::now();
        if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
        if (!ReadFor(150)) return -1;
        return std::chrono::duration<double, std::milli>(last - sent).count();
    }

  private:
    int master = -1;
    pid_t child = -1;
    Clock::time_point started, last;
};

bool Fail(const std::string& message) {
    std::fprintf(stderr, "viewer_bench: %s\n", message.c_str());
    return false;
}

bool Run() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::vector<std::string> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR))
        if (entry.path().extension() == ".txt") corpus.push_back(entry.path().string());
    std::sort(corpus.begin(), corpus.end());
    std::string text;
    for (int copy = 0; copy < Copies; ++copy) {
        for (const std::string& path : corpus) {
            std::ifstream in(path, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
    }
    if (text.empty()) return Fail("no corpus texts in " TOME_CORPUS_DIR);
    std::vector<uint8_t> bytes;
    if (!tome::PackText(text, bytes, tome::PackSettings{}).Ok()) return Fail("pack failed");
    PackedFile file;
    if (write(file.handle, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return Fail("cannot write the packed file to memory");

    tome::HelpReader probe;
    if (!probe.Open(file.path).Ok()) return Fail("cannot open the packed file");
    const size_t count = probe.Chapters().size();
    const tome::HelpFileInfo info = probe.Info();
    size_t largest = 0;
    for (size_t i = 0; i < count; ++i)
        if (probe.Chapters()[i].byteSize > probe.Chapters()[largest].byteSize) largest = i;
    std::printf(
        "text %zu bytes in %zu chapters; file %llu bytes, %u blocks of %u bytes, index in blocks 0-%u\n",
        text.size(), count, static_cast<unsigned long long>(info.fileSize), info.blockCount,
        static_cast<unsigned>(info.blockSize), info.indexLastBlock);
    std::printf("largest chapter #%u '%s', %llu bytes\n\n", probe.Chapters()[largest].number,
                probe.Chapters()[largest].name.c_str(),
                static_cast<unsigned long long>(probe.Chapters()[largest].byteSize));

    // The program is measured first, while this process is small (a fork
    // copies its page tables).
    text.clear();
    text.shrink_to_fit();
    bytes.clear();
    bytes.shrink_to_fit();
    // The program on a pseudo-terminal, each run from its start.
    Timing program, chapterKey;
    for (int i = 0; i < StartRepetitions; ++i) {
        ProgramOnTerminal terminal(file.path);
        if (!terminal.Usable()) return Fail("cannot start " TOME_PATH " on a pseudo-terminal");
        const double first = terminal.MsUntil("Contents");
        if (first < 0) return Fail("the program showed no contents");
        program.ms.push_back(first);
        terminal.ReadFor(100);
        // A chapter far into the file, by number, then Enter alone timed.
        const std::string number =
            std::to_string(probe.Chapters()[(i + 1) * count / (StartRepetitions + 2)].number);
        terminal.MsForKeys("c#" + number);
        const double key = terminal.MsForKeys("\r");
        if (key >= 0) chapterKey.ms.push_back(key);
    }
    std::printf("%-52s %6s %9s %9s %9s %7s  %s\n", "tome view on a pseudo-terminal, 80x24", "runs",
                "median ms", "max ms", "", "target", "met");
    PrintRow("start to the contents on the screen", program, StartTargetMs, false);
    PrintRow("Enter (c #N) to the chapter's last byte", chapterKey, KeyTargetMs, false);
    std::printf("\n");
    const auto opener = [&](tome::HelpReader& reader) { return reader.Open(file.path); };
    Screen screen;

    // From nothing to the first full screen: open (header, table, index
    // blocks), the store, the model, one render.
    auto start = [&](int rows, int cols, size_t chapter) {
        Timing timing;
        for (int i = 0; i < StartRepetitions; ++i) {
            const auto begin = Clock::now();
            tome::HelpReader reader;
            if (!reader.Open(file.path).Ok()) return timing;
            ChapterStore store(std::move(reader), Encoding::Auto, opener);
            Viewer viewer(store, L"BENCH.HLZ");
            viewer.Resize(rows, cols);
            if (chapter != Place::Contents) viewer.Open(chapter);
            viewer.Render(screen);
            timing.ms.push_back(Ms(begin));
            timing.blocks += store.BlocksExpanded();
        }
        return timing;
    };

    std::printf("%-52s %6s %9s %9s %9s %7s  %s\n", "screen (80x24 unless named)", "runs", "median ms",
                "max ms", "blocks", "target", "met");
    PrintRow("start: the contents", start(24, 80, Place::Contents), StartTargetMs);
    PrintRow("start: the contents and chapter 1 beside, 200x50", start(50, 200, Place::Contents),
             StartTargetMs);
    PrintRow("start: the largest chapter (view FILE NAME)", start(24, 80, largest), StartTargetMs);

    // A key that shows a chapter, to the next full screen.
    auto keys = [&](bool prefetch, int rows, int cols, const std::function<void(Viewer&, size_t)>& key,
                    size_t step) {
        Timing timing;
        tome::HelpReader reader;
        reader.Open(file.path);
        ChapterStore store(std::move(reader), Encoding::Auto,
                           prefetch ? ChapterStore::Opener(opener) : ChapterStore::Opener{});
        Viewer viewer(store, L"BENCH.HLZ");
        viewer.Resize(rows, cols);
        viewer.Open(0);
        viewer.Render(screen);
        for (size_t i = 1; i < count; i += step) {
            store.WaitForPrefetch();  // the reader reads the screen meanwhile
            const uint32_t before = store.BlocksExpanded();
            const auto begin = Clock::now();
            key(viewer, i);
            viewer.Render(screen);
            timing.ms.push_back(Ms(begin));
            timing.blocks += store.BlocksExpanded() - before;
        }
        return timing;
    };
    const auto pressN = [](Viewer& viewer, size_t) { viewer.Handle(Key::Char(L'n')); };
    const auto openChapter = [](Viewer& viewer, size_t index) { viewer.Open(index); };
    const auto jump = [&](Viewer& viewer, size_t index) {
        viewer.Handle(Key::Char(L'c'));
        for (wchar_t c : L"#" + std::to_wstring(probe.Chapters()[index].number))
            viewer.Handle(Key::Char(c));
        viewer.Handle(Key::Of(KeyCode::Enter));
    };
    PrintRow("key n: next chapter, expanded ahead", keys(true, 24, 80, pressN, 1), KeyTargetMs);
    PrintRow("key n: next chapter, 200x50, expanded ahead", keys(true, 50, 200, pressN, 1), KeyTargetMs);
    PrintRow("key n: next chapter, cold (nothing ahead)", keys(false, 24, 80, pressN, 1), KeyTargetMs);
    PrintRow("key c #N Enter: every 7th chapter, cold", keys(false, 24, 80, jump, 7), KeyTargetMs);
    // The first chapter after start: a fresh reader for each, so that no
    // block of it has been expanded before.
    auto firstKey = [&](int rows, int cols, size_t step) {
        Timing timing;
        for (size_t i = 0; i < count; i += step) {
            tome::HelpReader reader;
            reader.Open(file.path);
            ChapterStore store(std::move(reader), Encoding::Auto);
            Viewer viewer(store, L"BENCH.HLZ");
            viewer.Resize(rows, cols);
            viewer.Render(screen);
            const uint32_t before = store.BlocksExpanded();
            const auto begin = Clock::now();
            openChapter(viewer, i);
            viewer.Render(screen);
            timing.ms.push_back(Ms(begin));
            timing.blocks += store.BlocksExpanded() - before;
        }
        return timing;
    };
    PrintRow("first chapter after start, every 5th, 80x24", firstKey(24, 80, 5), KeyTargetMs);
    PrintRow("first chapter after start, every 5th, 200x50", firstKey(50, 200, 5), KeyTargetMs);

    // Paging inside the largest chapter, and a search through everything.
    {
        Timing end, page;
        tome::HelpReader reader;
        reader.Open(file.path);
        ChapterStore store(std::move(reader), Encoding::Auto);
        Viewer viewer(store, L"BENCH.HLZ");
        viewer.Resize(24, 80);
        viewer.Open(largest);
        viewer.Render(screen);
        for (int i = 0; i < StartRepetitions; ++i) {
            auto begin = Clock::now();
            viewer.Handle(Key::Char(L'G'));
            viewer.Render(screen);
            end.ms.push_back(Ms(begin));
            viewer.Handle(Key::Char(L'g'));
            begin = Clock::now();
            viewer.Handle(Key::Of(KeyCode::PageDown));
            viewer.Render(screen);
            page.ms.push_back(Ms(begin));
        }
        PrintRow("key G: end of the largest chapter", end, KeyTargetMs);
        PrintRow("key PgDn in the largest chapter", page, KeyTargetMs);
        Timing search;
        const auto begin = Clock::now();
        viewer.Handle(Key::Char(L'/'));
        for (wchar_t c : std::wstring(L"no such words anywhere"))
            viewer.Handle(Key::Char(c));
        viewer.Handle(Key::Of(KeyCode::Enter));
        viewer.Render(screen);
        search.ms.push_back(Ms(begin));
        search.blocks = store.BlocksExpanded();
        PrintRow("search that finds nothing: every chapter (info)", search, 0);
    }

    return true;
}

}  // namespace

int main() {
    return Run() ? 0 : 1;
}
