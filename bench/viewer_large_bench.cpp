// The viewer on large texts: a file of one 490 MB chapter after a chapter
// of two lines (a text that packs to a few MB), and the corpus joined a
// hundred times (135 MB of text, blocks of 15 KB). For the first, in a
// process of its own so that nothing else counts: the peak memory (VmHWM)
// after the index is read, after the small chapter is shown and its
// neighbours are expanded ahead, after the large one is opened, after End,
// and after a search through all of it; and the time of each step. For the
// second: a search for a word that is not there, and the time Esc takes to
// stop such a search. The files are made in the temporary folder and
// removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tome/tome.h>

#include "cli/viewer/chapter_store.h"
#include "cli/viewer/search_task.h"
#include "cli/viewer/viewer_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tome;
using namespace tome::viewer;

constexpr uint64_t HugeBytes = 490ull << 20;
constexpr int CorpusCopies = 100;
constexpr int Rounds = 5;

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool Pack(const std::string& text, const std::string& packed) {
    const std::string command =
        std::string(TOME_PATH) + " pack -q -f -b 15 '" + text + "' -o '" + packed + "'";
    return std::system(command.c_str()) == 0;
}

// The corpus's lines without their headings, for a chapter of any size.
std::vector<std::string> CorpusLines() {
    std::vector<std::string> lines;
    for (const char* name : {"coreutils.txt", "grep.txt", "sed.txt"}) {
        std::ifstream in(std::string(TOME_CORPUS_DIR) + "/" + name, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line.front() == '\f') continue;
            lines.push_back(line);
        }
    }
    if (lines.empty()) lines.push_back("a line of text that stands for the corpus when it is not there");
    return lines;
}

void WriteHuge(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "\fSmall  Two lines\r\nthe first line\r\nthe second line\r\n";
    out << "\fHuge  One chapter of 490 MB\r\n";
    // Short stretches of the corpus, each repeated: the text packs small,
    // as a text of few distinct lines does.
    const std::vector<std::string> lines = CorpusLines();
    uint64_t written = 0;
    size_t at = 0;
    while (written < HugeBytes) {
        for (int repeat = 0; repeat < 40 && written < HugeBytes; ++repeat) {
            for (size_t k = 0; k < 20; ++k) {
                const std::string& line = lines[(at + k) % lines.size()];
                out << line << "\r\n";
                written += line.size() + 2;
            }
        }
        at += 20;
    }
    out << "the last line holds zanzibarquux\r\n";
}

void WriteCorpus(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string all;
    for (const char* name : {"coreutils.txt", "grep.txt", "sed.txt"}) {
        std::ifstream in(std::string(TOME_CORPUS_DIR) + "/" + name, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int copy = 0; copy < CorpusCopies; ++copy)
        out << all;
}

void Row(const char* what, double ms, long peakKb) {
    std::printf("%-58s %10.1f %12ld\n", what, ms, peakKb);
    std::fflush(stdout);
}

int HugeChild(const std::string& path) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::printf("%-58s %10s %12s\n", "490 MB chapter (its own process)", "ms", "peak KB");
    auto start = Clock::now();
    HelpReader reader;
    if (!reader.Open(path).Ok()) return 1;
    ChapterStore store(std::move(reader), Encoding::Auto, [path](HelpReader& r) { return r.Open(path); });
    Viewer view(store, L"HUGE.HLZ");
    view.Resize(24, 80);
    Screen screen;
    view.Render(screen);
    Row("open: the index and the contents", Ms(start), StatusKb("VmHWM:"));
    start = Clock::now();
    view.Open(0);
    view.Render(screen);
    store.WaitForPrefetch();
    Row("the two-line chapter, its neighbours expanded ahead", Ms(start), StatusKb("VmHWM:"));
    start = Clock::now();
    const auto opened = start;
    view.Open(1);
    view.Render(screen);
    Row("the 490 MB chapter to its first screen", Ms(start), StatusKb("VmHWM:"));
    start = Clock::now();
    view.Handle(Key::Of(KeyCode::End));
    view.Render(screen);
    Row("End", Ms(start), StatusKb("VmHWM:"));
    start = Clock::now();
    view.Handle(Key::Of(KeyCode::Home));
    view.Handle(Key::Char(L'/'));
    for (wchar_t c : std::wstring(L"zanzibarquux"))
        view.Handle(Key::Char(c));
    view.Handle(Key::Of(KeyCode::Enter));
    view.WaitForSearch();
    view.Render(screen);
    Row("search from the top to the word on its last line", Ms(start), StatusKb("VmHWM:"));
    std::printf("  the match on show: %s\n",
                screen.RowText(22).find(L"zanzibarquux") != std::wstring::npos ||
                        screen.RowText(0).find(L"zanzibarquux") != std::wstring::npos
                    ? "yes"
                    : "NO");
    start = Clock::now();
    view.Handle(Key::Char(L'/'));
    for (wchar_t c : std::wstring(L"notthereatall"))
        view.Handle(Key::Char(c));
    view.Handle(Key::Of(KeyCode::Enter));
    view.WaitForSearch();
    view.Render(screen);
    Row("search for a word that is not there (the whole file)", Ms(start), StatusKb("VmHWM:"));
    std::printf("  message: %ls\n", view.Message().c_str());
    start = Clock::now();
    for (int page = 0; page < 2000; ++page)
        view.Handle(Key::Of(KeyCode::PageUp));
    view.Render(screen);
    Row("2000 screens up from the end", Ms(start), StatusKb("VmHWM:"));
    std::printf("status line: %ls\n", screen.RowText(23).c_str());
    store.WaitForLineCount();
    Row("its lines counted in the background (from its opening)", Ms(opened), StatusKb("VmHWM:"));
    view.Poll();
    view.Render(screen);
    std::printf("status line: %ls\n\n", screen.RowText(23).c_str());
    return 0;
}

int CorpusChild(const std::string& path) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    HelpReader reader;
    if (!reader.Open(path).Ok()) return 1;
    ChapterStore store(std::move(reader), Encoding::Auto, [path](HelpReader& r) { return r.Open(path); });
    std::printf("%-58s %10s %10s %10s\n", "corpus x100, 135 MB of text", "median ms", "min ms", "max ms");
    // A search of the whole file for a word it does not hold, from the
    // first chapter, through a reader of its own (as the viewer's runs).
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        HelpReader own;
        if (!own.Open(path).Ok()) return 1;
        const auto start = Clock::now();
        SearchResult result =
            SearchTask::Run(store, own, MakePattern(L"notthereatall"), TextPlace{}, false, {}, nullptr);
        times.push_back(Ms(start));
        if (result.found) std::printf("unexpected match\n");
    }
    std::printf("%-58s %10.1f %10.1f %10.1f\n", "search for a word that is not there", Median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    // Esc: from the cancel to the search's thread ended, 40 ms into it.
    times.clear();
    for (int round = 0; round < Rounds; ++round) {
        SearchTask task(store, MakePattern(L"notthereatall"), TextPlace{}, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto start = Clock::now();
        task.Cancel();
        times.push_back(Ms(start));
    }
    std::printf("%-58s %10.2f %10.2f %10.2f\n", "Esc: a running search stopped (thread joined)",
                Median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--huge") return HugeChild(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--corpus") return CorpusChild(argv[2]);
    char folder[] = "/tmp/viewer_large_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string dir = folder;
    const std::string huge = dir + "/huge.txt", hugePacked = dir + "/HUGE.HLZ";
    const std::string corpus = dir + "/corpus.txt", corpusPacked = dir + "/CORPUS.HLZ";
    WriteHuge(huge);
    WriteCorpus(corpus);
    int status = 1;
    if (Pack(huge, hugePacked) && Pack(corpus, corpusPacked)) {
        std::printf("packed: %ju bytes (490 MB chapter), %ju bytes (corpus x100)\n\n",
                    static_cast<uintmax_t>(std::filesystem::file_size(hugePacked)),
                    static_cast<uintmax_t>(std::filesystem::file_size(corpusPacked)));
        std::fflush(stdout);
        status = 0;
        for (const auto& [flag, file] : {std::pair<std::string, std::string>{"--huge", hugePacked},
                                         std::pair<std::string, std::string>{"--corpus", corpusPacked}}) {
            const pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], flag.c_str(), file.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int result = 0;
            waitpid(child, &result, 0);
            if (!WIFEXITED(result) || WEXITSTATUS(result) != 0) status = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
