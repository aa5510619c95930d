// Block codec benchmark: the corpus texts cut into 6000-byte blocks, each
// block coded on its own by our codec and, on the same blocks, by zlib
// (raw deflate, levels 6 and 9) and zstd (levels 3 and 19) where they are
// linked. One table of sizes and single-thread speeds, each speed also as a
// ratio to zlib -9's encoder and to inflate, then our encoder and decoder on
// 1, 2, 4 and all hardware threads. Every figure is the median of several
// repetitions; every decoded block is checked against its input.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/codec.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
#define HAVE_ZLIB 1
#endif
#if __has_include(<zstd.h>)
#include <zstd.h>
#define HAVE_ZSTD 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t BlockSize = 6000;
constexpr int Repetitions = 7;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    std::exit(1);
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

// A codec under test: codes block i into coded[i] and expands it into out
// (room for BlockSize + 59 bytes), returning the expanded size. Each codec
// keeps one context for all blocks, as a program coding many blocks would.
struct Codec {
    std::string name;
    std::function<void(const Bytes& block, Bytes& coded)> encode;
    std::function<size_t(const Bytes& coded, size_t size, uint8_t* out)> decode;
};

struct Row {
    std::string name;
    size_t original = 0;
    size_t compressed = 0;
    double encodeMBs = 0;
    double decodeMBs = 0;
};

Row Measure(const Codec& codec, const std::vector<Bytes>& blocks, size_t original) {
    std::vector<Bytes> coded(blocks.size());
    Bytes out(BlockSize + tome::LookAhead);
    std::vector<double> enc, dec;
    for (int rep = 0; rep < Repetitions; ++rep) {
        enc.push_back(Seconds([&] {
            for (size_t i = 0; i < blocks.size(); ++i)
                codec.encode(blocks[i], coded[i]);
        }));
        dec.push_back(Seconds([&] {
            for (size_t i = 0; i < blocks.size(); ++i)
                codec.decode(coded[i], blocks[i].size(), out.data());
        }));
    }
    Row row{codec.name, original, 0, 0, 0};
    for (size_t i = 0; i < blocks.size(); ++i) {
        row.compressed += coded[i].size();
        if (codec.decode(coded[i], blocks[i].size(), out.data()) != blocks[i].size() ||
            !std::equal(blocks[i].begin(), blocks[i].end(), out.begin()))
            Fail(codec.name + " did not give back block " + std::to_string(i));
    }
    row.encodeMBs = static_cast<double>(original) / 1e6 / Median(enc);
    row.decodeMBs = static_cast<double>(original) / 1e6 / Median(dec);
    return row;
}

Codec Ours() {
    auto encoder = std::make_shared<tome::CodecState>();
    auto decoder = std::make_shared<tome::CodecState>();
    auto area = std::make_shared<Bytes>(tome::MaxEncodedSize(BlockSize));
    Codec c{"ours", nullptr, nullptr};
    c.encode = [encoder, area](const Bytes& block, Bytes& coded) {
        encoder->inBuf = block.data();
        encoder->inLen = static_cast<uint16_t>(block.size());
        encoder->inPos = 0;
        encoder->outBuf = area->data();
        encoder->outCount = 0;
        tome::EncodeBlock(*encoder);
        coded.assign(area->begin(), area->begin() + encoder->outCount);
    };
    c.decode = [decoder](const Bytes& coded, size_t size, uint8_t* out) {
        decoder->inBuf = coded.data();
        decoder->inLen = static_cast<uint16_t>(coded.size());
        decoder->inPos = 0;
        decoder->outBuf = out;
        decoder->outCount = 0;
        tome::DecodeBlock(*decoder, static_cast<int32_t>(size));
        return static_cast<size_t>(decoder->outCount);
    };
    return c;
}

#ifdef HAVE_ZLIB
// Raw deflate; the streams are reset, not rebuilt, between blocks.
Codec Zlib(int level) {
    auto deflater = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* s) {
        deflateEnd(s);
        delete s;
    });
    auto inflater = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* s) {
        inflateEnd(s);
        delete s;
    });
    if (deflateInit2(deflater.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Fail("deflateInit2");
    if (inflateInit2(inflater.get(), -15) != Z_OK) Fail("inflateInit2");
    Codec c{"zlib -" + std::to_string(level), nullptr, nullptr};
    c.encode = [deflater](const Bytes& block, Bytes& coded) {
        z_stream* s = deflater.get();
        deflateReset(s);
        coded.resize(deflateBound(s, block.size()));
        s->next_in = const_cast<Bytef*>(block.data());
        s->avail_in = static_cast<uInt>(block.size());
        s->next_out = coded.data();
        s->avail_out = static_cast<uInt>(coded.size());
        if (deflate(s, Z_FINISH) != Z_STREAM_END) Fail("deflate");
        coded.resize(s->total_out);
    };
    c.decode = [inflater](const Bytes& coded, size_t size, uint8_t* out) {
        z_stream* s = inflater.get();
        inflateReset(s);
        s->next_in = const_cast<Bytef*>(coded.data());
        s->avail_in = static_cast<uInt>(coded.size());
        s->next_out = out;
        s->avail_out = static_cast<uInt>(size);
        if (inflate(s, Z_FINISH) != Z_STREAM_END) return size_t{0};
        return static_cast<size_t>(s->total_out);
    };
    return c;
}
#endif

#ifdef HAVE_ZSTD
Codec Zstd(int level) {
    auto cctx = std::shared_ptr<ZSTD_CCtx>(ZSTD_createCCtx(), ZSTD_freeCCtx);
    auto dctx = std::shared_ptr<ZSTD_DCtx>(ZSTD_createDCtx(), ZSTD_freeDCtx);
    Codec c{"zstd -" + std::to_string(level), nullptr, nullptr};
    c.encode = [cctx, level](const Bytes& block, Bytes& coded) {
        coded.resize(ZSTD_compressBound(block.size()));
        const size_t n =
            ZSTD_compressCCtx(cctx.get(), coded.data(), coded.size(), block.data(), block.size(), level);
        if (ZSTD_isError(n)) Fail("ZSTD_compressCCtx");
        coded.resize(n);
    };
    c.decode = [dctx](const Bytes& coded, size_t size, uint8_t* out) {
        const size_t n = ZSTD_decompressDCtx(dctx.get(), out, size, coded.data(), coded.size());
        return ZSTD_isError(n) ? size_t{0} : n;
    };
    return c;
}
#endif

// Our coder on several threads: each thread has its own record and takes the
// next block from a shared counter. Wall-clock seconds of the whole set.
double RunThreads(unsigned threads, size_t count, const std::function<void(tome::CodecState&, size_t)>& job) {
    std::vector<std::unique_ptr<tome::CodecState>> states;
    for (unsigned t = 0; t < threads; ++t)
        states.push_back(std::make_unique<tome::CodecState>());
    return Seconds([&] {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (size_t i; (i = next.fetch_add(1)) < count;)
                    job(*states[t], i);
            });
        }
        for (std::thread& worker : pool)
            worker.join();
    });
}

// The machine is shared, so the load is shown with the figures it disturbs.
std::string LoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five;
    if (!(loadavg >> one >> five)) return "unknown";
    return one + " " + five;
}

// Speeds as ratios to a reference row (zlib -9: its deflate, and inflate on
// its streams); "-" when zlib is not linked.
void PrintRow(const Row& row, const Row* reference) {
    std::printf("%-9s %7.2f%% %9.1f %9.1f", row.name.c_str(),
                100.0 * static_cast<double>(row.compressed) / static_cast<double>(row.original),
                row.encodeMBs, row.decodeMBs);
    if (reference != nullptr) {
        std::printf("   %8.2f %8.2f\n", row.encodeMBs / reference->encodeMBs,
                    row.decodeMBs / reference->decodeMBs);
    } else {
        std::printf("   %8s %8s\n", "-", "-");
    }
}

}  // namespace

int main() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR, error))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
    if (files.empty()) Fail(std::string("no .txt files in ") + TOME_CORPUS_DIR);
    std::sort(files.begin(), files.end());

    // Every text is cut on its own, as TOMEPK cuts its file.
    std::vector<Bytes> blocks;
    size_t original = 0;
    std::string names;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = 0; at < text.size(); at += BlockSize)
            blocks.emplace_back(text.begin() + static_cast<long>(at),
                                text.begin() + static_cast<long>(std::min(text.size(), at + BlockSize)));
        original += text.size();
        names += (names.empty() ? "" : ", ") + path.filename().string();
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("Corpus: %s; %zu bytes in %zu blocks of %zu bytes, each coded on its own.\n", names.c_str(),
                original, blocks.size(), BlockSize);
    std::printf("Hardware threads: %u; load average %s at the start.\n", cores, LoadAverage().c_str());
    std::printf(
        "Median of %d runs; MB/s of uncompressed bytes; comp/z9 and dec/infl: speed over zlib -9's\n"
        "encoder and over inflate on the zlib -9 streams.\n\n",
        Repetitions);
    std::printf("%-9s %8s %9s %9s   %8s %8s\n", "1 thread", "size", "comp MB/s", "dec MB/s", "comp/z9",
                "dec/infl");

    std::vector<Row> rows{Measure(Ours(), blocks, original)};
    const Row* reference = nullptr;
#ifdef HAVE_ZLIB
    for (int level : {6, 9})
        rows.push_back(Measure(Zlib(level), blocks, original));
#endif
#ifdef HAVE_ZSTD
    for (int level : {3, 19})
        rows.push_back(Measure(Zstd(level), blocks, original));
#endif
    for (const Row& row : rows)
        if (row.name == "zlib -9") reference = &row;
    for (const Row& row : rows)
        PrintRow(row, reference);
#ifndef HAVE_ZLIB
    std::printf("(zlib not linked)\n");
#endif
#ifndef HAVE_ZSTD
    std::printf("(zstd not linked)\n");
#endif

    // The coded blocks once more, for the threaded decoding.
    std::vector<Bytes> coded(blocks.size());
    const Codec single = Ours();
    for (size_t i = 0; i < blocks.size(); ++i)
        single.encode(blocks[i], coded[i]);

    std::printf("\n%-9s %9s %9s   (ours, all blocks, wall clock)\n", "threads", "comp MB/s", "dec MB/s");
    std::vector<unsigned> counts{1, 2, 4};
    if (cores > 4) counts.push_back(cores);
    for (unsigned threads : counts) {
        std::vector<Bytes> areas(blocks.size(), Bytes(tome::MaxEncodedSize(BlockSize)));
        std::vector<Bytes> outs(blocks.size(), Bytes(BlockSize + tome::LookAhead));
        std::vector<double> enc, dec;
        for (int rep = 0; rep < Repetitions; ++rep) {
            enc.push_back(RunThreads(threads, blocks.size(), [&](tome::CodecState& s, size_t i) {
                s.inBuf = blocks[i].data();
                s.inLen = static_cast<uint16_t>(blocks[i].size());
                s.inPos = 0;
                s.outBuf = areas[i].data();
                s.outCount = 0;
                tome::EncodeBlock(s);
                if (s.outCount != coded[i].size() ||
                    !std::equal(coded[i].begin(), coded[i].end(), areas[i].begin()))
                    Fail("threaded encoding differs in block " + std::to_string(i));
            }));
            dec.push_back(RunThreads(threads, blocks.size(), [&](tome::CodecState& s, size_t i) {
                s.inBuf = coded[i].data();
                s.inLen = static_cast<uint16_t>(coded[i].size());
                s.inPos = 0;
                s.outBuf = outs[i].data();
                s.outCount = 0;
                tome::DecodeBlock(s, static_cast<int32_t>(blocks[i].size()));
                if (s.outCount != blocks[i].size() ||
                    !std::equal(blocks[i].begin(), blocks[i].end(), outs[i].begin()))
                    Fail("threaded decoding differs in block " + std::to_string(i));
            }));
        }
        std::printf("%-9u %9.1f %9.1f\n", threads, static_cast<double>(original) / 1e6 / Median(enc),
                    static_cast<double>(original) / 1e6 / Median(dec));
    }
    std::printf("\nLoad average %s at the end.\n", LoadAverage().c_str());
    std::printf("All decoded blocks equal their input; threaded coding gives the single-thread bytes.\n");
    return 0;
}
