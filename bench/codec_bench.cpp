// Block codec benchmark: every corpus text cut into 6000-byte blocks, coded
// and expanded block by block, next to zlib at level 9 (raw deflate, a fresh
// stream per block) in the same run. Prints one table; medians of several
// repetitions. Every expanded block is checked against its input.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/codec.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
#define HAVE_ZLIB 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t BlockSize = 6000;
constexpr int Repetitions = 7;

struct Coded {
    std::vector<Bytes> blocks;  // compressed form of each block
    size_t bytes = 0;
};

struct Result {
    size_t compressed = 0;
    double encodeSeconds = 0;
    double decodeSeconds = 0;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    std::exit(1);
}

std::vector<Bytes> CutBlocks(const Bytes& text) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < text.size(); at += BlockSize)
        blocks.emplace_back(text.begin() + static_cast<long>(at),
                            text.begin() + static_cast<long>(std::min(text.size(), at + BlockSize)));
    return blocks;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Fn>
double Seconds(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Coded EncodeOurs(tome::CodecState& state, const std::vector<Bytes>& blocks) {
    Coded coded;
    Bytes area(tome::MaxEncodedSize(BlockSize));
    for (const Bytes& block : blocks) {
        state.inBuf = block.data();
        state.inLen = static_cast<uint16_t>(block.size());
        state.inPos = 0;
        state.outBuf = area.data();
        state.outCount = 0;
        tome::EncodeBlock(state);
        coded.blocks.emplace_back(area.begin(), area.begin() + state.outCount);
        coded.bytes += state.outCount;
    }
    return coded;
}

void DecodeOurs(tome::CodecState& state, const Coded& coded, const std::vector<Bytes>& blocks, bool check) {
    Bytes area(BlockSize + tome::LookAhead - 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        state.inBuf = coded.blocks[i].data();
        state.inLen = static_cast<uint16_t>(coded.blocks[i].size());
        state.inPos = 0;
        state.outBuf = area.data();
        state.outCount = 0;
        tome::DecodeBlock(state, static_cast<int32_t>(blocks[i].size()));
        if (check && (state.outCount != blocks[i].size() ||
                      !std::equal(blocks[i].begin(), blocks[i].end(), area.begin())))
            Fail("our decoder did not give back block " + std::to_string(i));
    }
}

Result RunOurs(const std::vector<Bytes>& blocks) {
    tome::CodecState state;
    std::vector<double> enc, dec;
    Coded coded;
    for (int rep = 0; rep < Repetitions; ++rep) {
        enc.push_back(Seconds([&] { coded = EncodeOurs(state, blocks); }));
        dec.push_back(Seconds([&] { DecodeOurs(state, coded, blocks, false); }));
        DecodeOurs(state, coded, blocks, true);
    }
    return {coded.bytes, Median(enc), Median(dec)};
}

#ifdef HAVE_ZLIB
Coded EncodeZlib(const std::vector<Bytes>& blocks) {
    Coded coded;
    for (const Bytes& block : blocks) {
        z_stream s{};
        if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
        Bytes out(deflateBound(&s, block.size()));
        s.next_in = const_cast<Bytef*>(block.data());
        s.avail_in = static_cast<uInt>(block.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        if (deflate(&s, Z_FINISH) != Z_STREAM_END) Fail("deflate");
        out.resize(s.total_out);
        deflateEnd(&s);
        coded.bytes += out.size();
        coded.blocks.push_back(std::move(out));
    }
    return coded;
}

void DecodeZlib(const Coded& coded, const std::vector<Bytes>& blocks, bool check) {
    Bytes area(BlockSize);
    for (size_t i = 0; i < blocks.size(); ++i) {
        z_stream s{};
        if (inflateInit2(&s, -15) != Z_OK) Fail("inflateInit2");
        s.next_in = const_cast<Bytef*>(coded.blocks[i].data());
        s.avail_in = static_cast<uInt>(coded.blocks[i].size());
        s.next_out = area.data();
        s.avail_out = static_cast<uInt>(area.size());
        const int rc = inflate(&s, Z_FINISH);
        const size_t produced = s.total_out;
        inflateEnd(&s);
        if (check && (rc != Z_STREAM_END || produced != blocks[i].size() ||
                      !std::equal(blocks[i].begin(), blocks[i].end(), area.begin())))
            Fail("zlib did not give back block " + std::to_string(i));
    }
}

Result RunZlib(const std::vector<Bytes>& blocks) {
    std::vector<double> enc, dec;
    Coded coded;
    for (int rep = 0; rep < Repetitions; ++rep) {
        enc.push_back(Seconds([&] { coded = EncodeZlib(blocks); }));
        dec.push_back(Seconds([&] { DecodeZlib(coded, blocks, false); }));
        DecodeZlib(coded, blocks, true);
    }
    return {coded.bytes, Median(enc), Median(dec)};
}
#endif

void PrintRow(const std::string& name, size_t original, const Result& ours, const Result* zlib) {
    const double mb = static_cast<double>(original) / 1e6;
    std::printf("%-14s %10zu  %6.2f%% %8.1f %8.1f", name.c_str(), original,
                100.0 * ours.compressed / original, mb / ours.encodeSeconds, mb / ours.decodeSeconds);
    if (zlib) {
        std::printf("   %6.2f%% %8.1f %8.1f", 100.0 * zlib->compressed / original, mb / zlib->encodeSeconds,
                    mb / zlib->decodeSeconds);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR, error))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
    if (files.empty()) Fail(std::string("no .txt files in ") + TOME_CORPUS_DIR);
    std::sort(files.begin(), files.end());

    std::printf("Blocks of %zu bytes, median of %d runs; sizes are the coded block streams.\n", BlockSize,
                Repetitions);
    std::printf("%-14s %10s  %7s %8s %8s", "text", "bytes", "ours", "enc MB/s", "dec MB/s");
#ifdef HAVE_ZLIB
    std::printf("   %7s %8s %8s", "zlib -9", "enc MB/s", "dec MB/s");
#endif
    std::printf("\n");

    size_t totalOriginal = 0;
    Result totalOurs, totalZlib;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty()) continue;
        const std::vector<Bytes> blocks = CutBlocks(text);
        const Result ours = RunOurs(blocks);
        totalOriginal += text.size();
        totalOurs.compressed += ours.compressed;
        totalOurs.encodeSeconds += ours.encodeSeconds;
        totalOurs.decodeSeconds += ours.decodeSeconds;
#ifdef HAVE_ZLIB
        const Result zlib = RunZlib(blocks);
        totalZlib.compressed += zlib.compressed;
        totalZlib.encodeSeconds += zlib.encodeSeconds;
        totalZlib.decodeSeconds += zlib.decodeSeconds;
        PrintRow(path.filename().string(), text.size(), ours, &zlib);
#else
        PrintRow(path.filename().string(), text.size(), ours, nullptr);
#endif
    }
#ifdef HAVE_ZLIB
    PrintRow("total", totalOriginal, totalOurs, &totalZlib);
#else
    PrintRow("total", totalOriginal, totalOurs, nullptr);
#endif
    std::printf("All decoded blocks equal their input.\n");
    return 0;
}
