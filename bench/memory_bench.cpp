// Peak memory of the readers and unpackers on a file that expands to about
// 1 GB, and on a real text of about 10 MB: `tome list`, `show` of the huge
// preamble, `search`, `test`, `unpack`, TOMEUN, and the library's UnpackText
// from descriptor to descriptor, each in a child of its own whose peak
// resident set (ru_maxrss, what /usr/bin/time -v reports) is printed with
// its time and exit code. Given the build folder of another version, runs
// its programs on the same files in the same table, side by side.
//
//   memory_bench [--statistics] [OTHER_BUILD_DIR]
//
// --statistics also packs a text of 721,420,288 lone carriage returns at
// /15 (a text whose original size, 3 bytes a line, passes 2 GiB while its
// indexed file still fits the format) and prints TOMEPK's statistics line,
// which must read 2113535K and not a wrapped 32-bit number.
//
// The 1 GB file is built directly, without TOMEPK: the text is one line
// pattern repeated, so all blocks but the first and the last are the same
// and are coded once; three chapters close the text, and `tome test` checks
// that the index is exactly what the indexer would have written.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "codec/codec.h"
#include "format/container_format.h"
#include "format/help_format.h"

namespace {

constexpr uint16_t BlockSize = 15360;
constexpr uint32_t BlockCount = 65535;
// 59 characters and the carriage return: 256 lines fill a block.
const std::string Line = "All work and no play makes a dull help file, line for line.\r";
static_assert(BlockSize % 60 == 0);

struct Chapter {
    std::string heading;
    int lines;  // after the heading
};
const Chapter Chapters[] = {{"\fAlpha  the first", 3}, {"\fBeta", 5}, {"\fGamma  needle here", 2}};

std::vector<uint8_t> Encode(const std::string& block) {
    tome::CodecState codec(tome::CodecRole::Encoder);
    std::vector<uint8_t> out(tome::MaxEncodedSize(BlockSize));
    out.resize(tome::EncodeBlockTo(codec, reinterpret_cast<const uint8_t*>(block.data()),
                                   static_cast<uint16_t>(block.size()), out.data(), out.size()));
    return out;
}

// Writes the 1 GB file: block 0 holds the index and the first lines (one
// of them with the word the search looks for), blocks 1 .. n-2 the repeated
// lines, the last block the end of the preamble and the chapters.
bool BuildHugeFile(const std::string& path, uint64_t& expandedSize) {
    const size_t indexSize = tome::RecordSize * (1 + std::size(Chapters));
    // Block 0's text: whole lines, then one short line to align the rest.
    std::string first;
    while (first.size() + Line.size() + 12 <= BlockSize - indexSize)
        first += Line;
    const size_t shortLine = BlockSize - indexSize - first.size();  // its carriage return included
    first += std::string("needle") + std::string(shortLine - 7, '.') + "\r";

    std::string repeated;
    while (repeated.size() < BlockSize)
        repeated += Line;

    // The last block: chapters after some more preamble lines.
    std::string last;
    std::vector<uint64_t> headingAt;
    const uint64_t lastStart = uint64_t{BlockSize} * (BlockCount - 1) - indexSize;  // text offset
    for (int i = 0; i < 100; ++i)
        last += Line;
    for (const Chapter& chapter : Chapters) {
        headingAt.push_back(lastStart + last.size());
        last += chapter.heading + "\r";
        for (int i = 0; i < chapter.lines; ++i)
            last += "text of the chapter, needle or not\r";
    }

    // The index as the indexer writes it: one record reused.
    std::string index;
    tome::IndexRecord record;
    tome::SetRecordName(record, "");
    record.textOffset = -1;
    uint8_t raw[tome::RecordSize];
    tome::SerializeRecord(record, raw);  // the preamble's, overwritten by the format record
    index.append(reinterpret_cast<char*>(raw), tome::RecordSize);
    for (size_t k = 0; k < std::size(Chapters); ++k) {
        tome::SetRecordName(record, tome::ChapterName(Chapters[k].heading));
        record.textOffset = static_cast<int32_t>(headingAt[k]);
        record.lineCount = static_cast<uint16_t>(1 + Chapters[k].lines);
        tome::SerializeRecord(record, raw);
        index.append(reinterpret_cast<char*>(raw), tome::RecordSize);
    }
    tome::SetRecordName(record, tome::FormatName);
    record.textOffset = static_cast<int32_t>(indexSize);
    tome::SerializeRecord(record, raw);
    index.replace(0, tome::RecordSize, reinterpret_cast<char*>(raw), tome::RecordSize);

    const std::vector<uint8_t> block0 = Encode(index + first);
    const std::vector<uint8_t> middle = Encode(repeated);
    const std::vector<uint8_t> end = Encode(last);

    tome::CompressedHeader header{BlockSize, static_cast<uint16_t>(BlockCount),
                                  static_cast<uint16_t>(last.size())};
    std::vector<uint8_t> front(tome::TableOffset + tome::TableEntrySize * BlockCount);
    std::memcpy(front.data(), tome::ContainerMagic.data(), tome::MagicSize);
    tome::StoreHeader(front.data() + tome::MagicSize, header);
    uint64_t at = front.size();
    for (uint32_t b = 0; b < BlockCount; ++b) {
        tome::StoreLe32(&front[tome::TableOffset + tome::TableEntrySize * b], static_cast<uint32_t>(at));
        const auto& bytes = b == 0 ? block0 : b + 1 == BlockCount ? end : middle;
        at += tome::LengthWordSize + bytes.size();
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(front.data()), static_cast<std::streamsize>(front.size()));
    for (uint32_t b = 0; b < BlockCount; ++b) {
        const auto& bytes = b == 0 ? block0 : b + 1 == BlockCount ? end : middle;
        uint8_t word[2];
        tome::StoreLe16(word, static_cast<uint16_t>(bytes.size()));
        out.write(reinterpret_cast<const char*>(word), 2);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    expandedSize = tome::ExpandedSize(header);
    return static_cast<bool>(out);
}

struct Measured {
    int exitCode = -1;
    double seconds = 0;
    double peakMb = 0;
};

// Runs argv in cwd with standard output into outPath and reports the child's
// own peak resident set.
Measured Measure(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// `memory_bench --library-unpack IN OUT`: the library alone, for its figure.
int LibraryUnpack(const char* in, const char* out) {
    const int inFd = open(in, O_RDONLY | O_CLOEXEC);
    const int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (inFd < 0 || outFd < 0) return 2;
    return tome::UnpackText(inFd, outFd, {}).Ok() ? 0 : 1;
}

struct Programs {
    std::string label, tome, tomepk, tomeun;
};

}  // namespace

// Writes count carriage returns to path in large pieces.
bool WriteCarriageReturns(const std::string& path, uint64_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string piece(1 << 20, '\r');
    for (; count >= piece.size(); count -= piece.size())
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.write(piece.data(), static_cast<std::streamsize>(count));
    return static_cast<bool>(out);
}

void PrintStatistics(const std::string& work, const std::vector<Programs>& versions) {
    constexpr uint64_t Count = 721'420'288;
    if (!WriteCarriageReturns(work + "/CR.TXT", Count)) return;
    std::printf("\nTOMEPK CR.TXT /15 on %llu lone carriage returns (%llu lines of 3 bytes):\n",
                static_cast<unsigned long long>(Count), static_cast<unsigned long long>(Count - 1));
    for (const Programs& v : versions) {
        const Measured m = Measure({v.tomepk, "CR.TXT", "/15"}, work, work + "/screen");
        std::ifstream in(work + "/screen", std::ios::binary);
        std::string screen((std::istreambuf_iterator<char>(in)), {});
        const size_t line = screen.find("Original file:");
        std::string stats = line == std::string::npos ? "(no statistics line)" : screen.substr(line);
        while (!stats.empty() && (stats.back() == '\r' || stats.back() == '\n'))
            stats.pop_back();
        std::printf("%-5s exit %d, %.1f s, peak %.1f MB: %s\n", v.label.c_str(), m.exitCode, m.seconds,
                    m.peakMb, stats.c_str());
        std::filesystem::remove(work + "/CR.HLZ");
    }
    std::filesystem::remove(work + "/CR.TXT");
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--library-unpack") == 0) return LibraryUnpack(argv[2], argv[3]);
    const bool statistics = argc > 1 && std::strcmp(argv[1], "--statistics") == 0;
    if (statistics) {
        --argc;
        ++argv;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path build = std::filesystem::path(self).parent_path().parent_path();
    std::vector<Programs> versions{{"this", (build / "cli/tome").string(),
                                    (build / "indexer/TOMEPK").string(),
                                    (build / "expander/TOMEUN").string()}};
    if (argc > 1) {
        const std::filesystem::path other = argv[1];
        versions.push_back({"other", (other / "cli/tome").string(), (other / "indexer/TOMEPK").string(),
                            (other / "expander/TOMEUN").string()});
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "memory-bench-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = made;

    uint64_t hugeExpanded = 0;
    if (!BuildHugeFile(work + "/HUGE.HLZ", hugeExpanded)) {
        std::fprintf(stderr, "memory_bench: cannot write %s/HUGE.HLZ\n", work.c_str());
        return 1;
    }
    // The real text: the corpus texts joined until about 10 MB, packed by TOMEPK.
    {
        std::string text;
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR))
            if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        while (!files.empty() && text.size() < 10'000'000) {
            for (const std::string& file : files) {
                std::ifstream in(file, std::ios::binary);
                text.append(std::istreambuf_iterator<char>(in), {});
            }
        }
        std::ofstream(work + "/REAL.TXT", std::ios::binary) << text;
        if (!text.empty() &&
            Measure({versions[0].tomepk, "REAL.TXT"}, work, work + "/screen").exitCode != 0) {
            std::fprintf(stderr, "memory_bench: TOMEPK failed on REAL.TXT\n");
            return 1;
        }
    }

    std::printf("files: HUGE.HLZ %.1f MB, expands to %.1f MB; REAL.HLZ %.1f MB, expands to about %.1f MB\n\n",
                FileSize(work + "/HUGE.HLZ") / 1e6, hugeExpanded / 1e6, FileSize(work + "/REAL.HLZ") / 1e6,
                FileSize(work + "/REAL.TXT") / 1e6);
    std::printf("%-5s %-9s %-30s %6s %9s %10s %12s\n", "ver", "file", "command", "exit", "seconds", "peak MB",
                "output MB");
    for (const char* file : {"HUGE", "REAL"}) {
        const std::string hlz = std::string(file) + ".HLZ";
        if (FileSize(work + "/" + hlz) == 0) continue;
        for (const Programs& v : versions) {
            struct Row {
                std::string what;
                std::vector<std::string> args;
            };
            const std::vector<Row> rows = {
                {"tome list", {v.tome, "list", hlz}},
                // The huge file's preamble is its 1 GB chapter; the real
                // text has none, so its first chapter.
                {file == std::string("HUGE") ? "tome show '#0'" : "tome show '#1'",
                 {v.tome, "show", hlz, file == std::string("HUGE") ? "#0" : "#1"}},
                {"tome search needle", {v.tome, "search", "needle", hlz}},
                {"tome test", {v.tome, "test", hlz}},
                {"tome unpack -o OUT", {v.tome, "unpack", hlz, "-o", "OUT.TXT"}},
                {"TOMEUN", {v.tomeun, hlz, "OUT.TXT"}},
                {"library UnpackText fd->fd", {self, "--library-unpack", hlz, "OUT.TXT"}},
            };
            for (const Row& row : rows) {
                if (row.args[0] == self && &v != &versions[0]) continue;  // the library is this one's
                const Measured m = Measure(row.args, work, work + "/stdout");
                const uint64_t output = std::max(FileSize(work + "/stdout"), FileSize(work + "/OUT.TXT"));
                std::printf("%-5s %-9s %-30s %6d %9.2f %10.1f %12.1f\n", v.label.c_str(), hlz.c_str(),
                            row.what.c_str(), m.exitCode, m.seconds, m.peakMb, output / 1e6);
                std::fflush(stdout);
                std::filesystem::remove(work + "/stdout");
                std::filesystem::remove(work + "/OUT.TXT");
            }
        }
    }
    if (statistics) PrintStatistics(work, versions);
    std::filesystem::remove_all(work);
    return 0;
}
