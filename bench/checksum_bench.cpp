// Checksum benchmark: what the checksum trailer finds and what it costs.
// 1. Single-bit flips: every bit of a small help file, and 10,000 bits drawn
//    (seeded) from the first corpus file, each flipped alone, with and
//    without a trailer. A flip counts as found when opening fails, the full
//    check (`tome test`) fails, or the trailer is reported damaged; a flip
//    that is not found and unpacks to a different text is a wrong text.
// 2. The size of the trailer for every corpus file.
// 3. The time of unpack, show (every chapter in turn) and test on all cores,
//    on a large file (the corpus joined ten times) with and without a
//    trailer, measured side by side; medians of several runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <tome/tome.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The row label in Detection spells this number out as text, so the two have to be changed
// together.
constexpr size_t SampledBits = 10000;
// Odd, so index 21 / 2 = 10 of the sorted times is the true median. The heading in Costs repeats
// the 21 as text.
constexpr int Repetitions = 21;
constexpr int Copies = 10;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory that cannot be opened gives an empty list, which main handles. The sorting also
// fixes which file comes first, and that is the one whose bits are sampled.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR, error))
        if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Everything but the checksum setting stays at its default, so two packings of one text can be
// compared to see what the trailer adds.
Bytes Pack(const std::string& text, bool checksum) {
    tome::PackSettings settings;
    settings.checksum = checksum;
    Bytes packed;
    if (!tome::PackText(text, packed, settings).Ok()) {
        std::fprintf(stderr, "checksum_bench: pack failed\n");
        std::exit(1);
    }
    return packed;
}

// An anonymous file holding bytes, for the calls that read a descriptor.
struct MemoryFile {
    // The object owns this descriptor and closes it in the destructor; copying is deleted because
    // two owners would close the same number twice.
    int handle = memfd_create("checksum_bench", MFD_CLOEXEC);
    explicit MemoryFile(const Bytes& bytes = {}) {
        // A short write ends the program like a failed one. Without bytes nothing is written,
        // which is how the unpack timing gets an empty output file.
        if (!bytes.empty() && write(handle, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::exit(1);
    }
    ~MemoryFile() { close(handle); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};

// A flip is never both found and a wrong text. The flips in neither count either still unpack to
// the right text or fail only when unpacked.
struct Verdict {
    size_t flips = 0, found = 0, wrongText = 0;
};

// Goes through the signs in turn and stops at the first. Opening can succeed while the reader's
// info reports a trailer fault or damage, so both are looked at before the full check runs.
bool Found(const Bytes& file) {
    tome::HelpReader reader;
    if (!reader.OpenBytes(file, "flipped").Ok()) return true;
    const tome::HelpFileInfo info = reader.Info();
    if (!info.trailerFault.empty() || !info.damage.empty()) return true;
    return !reader.Check().Ok();
}

Verdict Sweep(const Bytes& file, const std::string& text, const std::vector<size_t>& bits) {
    Verdict verdict;
    tome::UnpackSettings settings;
    for (size_t bit : bits) {
        // A fresh copy for each flip, so flips never add up and each is judged alone.
        Bytes flipped = file;
        // Bits count from the lowest bit of byte 0: bit 19 is in byte 19 / 8 = 2, with mask 1 << 3
        // = 8.
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ++verdict.flips;
        if (Found(flipped)) {
            ++verdict.found;
            continue;
        }
        std::string back;
        // Reached only by flips that went unnoticed. A failed unpack is not a wrong text, since
        // the caller gets an error instead of altered text.
        if (tome::UnpackText(flipped, back, settings).Ok() && back != text) ++verdict.wrongText;
    }
    return verdict;
}

void PrintVerdict(const char* what, const char* kind, const Verdict& v) {
    std::printf("%-34s %-16s %8zu %8zu %8.2f%% %8zu\n", what, kind, v.flips, v.found,
                v.flips == 0 ? 0.0 : 100.0 * static_cast<double>(v.found) / static_cast<double>(v.flips),
                v.wrongText);
}

void Detection(const std::string& corpusText) {
    std::printf("%-34s %-16s %8s %8s %9s %8s\n", "single-bit flips", "file", "flips", "found", "share",
                "wrong");
    const std::string small =
        "A preamble line.\r\n\fAlpha first chapter\r\nalpha text\r\n\fBeta\r\nbeta text\r\n";
    for (bool checksum : {false, true}) {
        const Bytes file = Pack(small, checksum);
        // The reference is what the intact packed file unpacks to, not the text that was packed,
        // so a difference can come only from the flip.
        std::string text;
        tome::UnpackText(file, text, tome::UnpackSettings{});
        std::vector<size_t> bits(8 * file.size());
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = i;
        PrintVerdict("every bit of a small file", checksum ? "with trailer" : "without",
                     Sweep(file, text, bits));
    }
    if (corpusText.empty()) return;
    for (bool checksum : {false, true}) {
        const Bytes file = Pack(corpusText, checksum);
        std::string text;
        tome::UnpackText(file, text, tome::UnpackSettings{});
        // The generator restarts from the same seed for both files, which makes runs repeatable.
        // The draws are then reduced by each file's own bit count, so files of different length
        // get different positions, and a position can be drawn twice.
        std::mt19937_64 random(24);
        std::vector<size_t> bits(SampledBits);
        for (size_t& bit : bits)
            bit = random() % (8 * file.size());
        PrintVerdict("10,000 bits of the corpus file", checksum ? "with trailer" : "without",
                     Sweep(file, text, bits));
    }
}

void Sizes(const std::vector<std::string>& corpus) {
    std::printf("\n%-20s %8s %10s %10s %8s %10s\n", "trailer size", "blocks", "file", "trailer", "share",
                "per block");
    for (const std::string& path : corpus) {
        const std::string text = ReadText(path);
        const Bytes plain = Pack(text, false);
        const Bytes summed = Pack(text, true);
        tome::HelpReader reader;
        reader.OpenBytes(summed, path);
        // The trailer size is the difference between the two packings. With 1000 bytes plain and
        // 1020 with the trailer, it is 20 bytes, a share of 2%; over 10 blocks that is 2.0 bytes
        // per block.
        const size_t trailer = summed.size() - plain.size();
        std::printf("%-20s %8u %10zu %10zu %7.2f%% %10.1f\n", std::filesystem::path(path).filename().c_str(),
                    reader.Info().blockCount, plain.size(), trailer,
                    100.0 * static_cast<double>(trailer) / static_cast<double>(plain.size()),
                    static_cast<double>(trailer) / reader.Info().blockCount);
    }
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Packs both variants once, before any clock starts, so only the reading side is timed.
void Costs(const std::string& joined) {
    const Bytes plain = Pack(joined, false);
    const Bytes summed = Pack(joined, true);
    MemoryFile plainFile(plain), summedFile(summed);
    // The output file is created and closed inside the timed call, the same for both variants, so
    // it weighs on both columns alike.
    auto unpack = [](const MemoryFile& in) {
        MemoryFile out;
        if (!tome::UnpackText(in.handle, out.handle, tome::UnpackSettings{}).Ok()) std::exit(1);
    };
    // One reader is opened per run and serves all chapters, so the time holds a single opening
    // plus every chapter read in index order.
    auto showAll = [](const Bytes& file) {
        tome::HelpReader reader;
        if (!reader.OpenBytes(file, "file").Ok()) std::exit(1);
        std::string text;
        for (const tome::Chapter& chapter : reader.Chapters())
            if (!reader.ReadChapter(chapter, text).Ok()) std::exit(1);
    };
    auto test = [](const Bytes& file) {
        tome::HelpReader reader;
        if (!reader.OpenBytes(file, "file").Ok() || !reader.Check().Ok()) std::exit(1);
    };
    std::printf("\n%-40s %12s %12s %9s\n", "time on all cores (median of 21)", "without", "with", "added");
    // The lambdas hold references to the packed bytes and memory files above, so the rows must not
    // outlive this function.
    const struct {
        const char* name;
        std::function<void()> without, with;
    } rows[] = {
        {"unpack", [&] { unpack(plainFile); }, [&] { unpack(summedFile); }},
        {"show of every chapter in turn", [&] { showAll(plain); }, [&] { showAll(summed); }},
        {"test (the full check)", [&] { test(plain); }, [&] { test(summed); }},
    };
    double unpackTime = 0;
    for (const auto& row : rows) {
        // Interleaved, so that both sides see the same machine.
        std::vector<double> without, with;
        for (int i = 0; i < Repetitions; ++i) {
            without.push_back(Seconds(row.without));
            with.push_back(Seconds(row.with));
        }
        std::sort(without.begin(), without.end());
        std::sort(with.begin(), with.end());
        const double a = without[without.size() / 2], b = with[with.size() / 2];
        if (unpackTime == 0) unpackTime = a;
        // The last column is relative to the time without a trailer: 20 ms against 21 ms prints
        // 5.0%. Noise can make it negative when the two are close.
        std::printf("%-40s %10.2fms %10.2fms %8.1f%%\n", row.name, 1000 * a, 1000 * b, 100.0 * (b - a) / a);
    }
    std::printf("(file: the corpus joined %d times, %zu bytes packed, %zu with its trailer)\n", Copies,
                plain.size(), summed.size());
}

}  // namespace

// With the argument "costs" only the sizes and times are measured.
int main(int argc, char** argv) {
    const std::vector<std::string> corpus = CorpusFiles();
    const bool costsOnly = argc > 1 && std::string(argv[1]) == "costs";
    // Without a corpus the empty string still lets the sweep over the small built-in file run;
    // only the sampled part is skipped.
    if (!costsOnly) Detection(corpus.empty() ? std::string() : ReadText(corpus.front()));
    // A missing corpus is reported but is not a failure, so the exit code stays 0.
    if (corpus.empty()) {
        std::printf("\n(no corpus in %s: sizes and times left out)\n", TOME_CORPUS_DIR);
        return 0;
    }
    Sizes(corpus);
    std::string joined;
    for (int copy = 0; copy < Copies; ++copy)
        for (const std::string& path : corpus)
            joined += ReadText(path);
    Costs(joined);
    return 0;
}
