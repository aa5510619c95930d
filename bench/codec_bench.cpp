// Block codec benchmark: the corpus texts cut into blocks of 6000 and of 15360
// bytes, each block coded on its own by our greedy and our optimal-parse
// encoder and, on the same blocks, by zlib (raw deflate, levels 6 and 9) and
// zstd (levels 3 and 19) where they are linked. One table of sizes and
// single-thread speeds per block size, each speed also as a ratio to zlib
// -9's encoder and to inflate, then our encoders and the decoder on 1, 2, 4
// and all hardware threads at 6000 bytes, with the load average before and
// after. Every figure is the median of several repetitions; every decoded
// block is checked against its input.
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

#include "codec/codec.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
// Compares block coders on identical input and prints size and speed tables. Each coder is wrapped
// in a Codec, a pair of closures over a reusable context, so Measure can time them all with the
// same loops and check the decoded blocks. main cuts the corpus once per block size, gathers a Row
// per coder and prints the rows against the zlib -9 row when there is one. It then codes the
// blocks on one thread to get reference bytes, and RunThreads repeats the work on several threads,
// where each result must match them.
#define HAVE_ZLIB 1
#endif
#if __has_include(<zstd.h>)
#include <zstd.h>
// Set when the header is found; it switches on the Zstd codec and its rows, and the library must
// then be linked as well.
#define HAVE_ZSTD 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t BlockSizes[] = {6000, tome::MaxBlockSize};
// Sizes both the blocks and the output buffers of the threaded part, so the two cannot drift
// apart.
constexpr size_t ThreadedBlockSize = 6000;
constexpr int Repetitions = 7;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    std::exit(1);
}

// Takes a copy, so sorting leaves the caller's list in its order. The list must not be empty; 7
// values give sorted index 3, and an even number gives the upper of the two middle ones.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Fn>
double Seconds(Fn&& fn) {
    // A steady clock is not moved by adjustments of the system time, so a difference cannot come
    // out negative.
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A codec under test: codes block i into coded[i] and expands it into out
// (room for the block's size + 59 bytes), returning the expanded size. Each codec
// keeps one context for all blocks, as a program coding many blocks would.
struct Codec {
    std::string name;
    // Must leave coded exactly as long as the coded bytes: Measure adds up these lengths, and
    // decode takes its input length from them.
    std::function<void(const Bytes& block, Bytes& coded)> encode;
    // size is the expanded size the caller expects. The library codecs return 0 when decoding
    // fails, which never equals a block's size, as no block is empty.
    std::function<size_t(const Bytes& coded, size_t size, uint8_t* out)> decode;
};

// Sizes are bytes summed over all blocks. Both speeds count uncompressed bytes, so decoding is not
// rated by the smaller coded size.
struct Row {
    std::string name;
    size_t original = 0;
    size_t compressed = 0;
    double encodeMBs = 0;
    double decodeMBs = 0;
};

// Times complete passes over the blocks, encoding and then decoding in each repetition, and checks
// the output only after the timing, so comparing bytes costs no codec any speed.
Row Measure(const Codec& codec, const std::vector<Bytes>& blocks, size_t original) {
    // Kept across the repetitions: later passes reuse the memory the first one allocated, and
    // decoding reads what the encoding pass before it left here.
    std::vector<Bytes> coded(blocks.size());
    size_t largest = 0;
    for (const Bytes& block : blocks)
        largest = std::max(largest, block.size());
    // One output buffer serves all blocks, so it has the largest block's size plus the LookAhead
    // room the Codec contract promises.
    Bytes out(largest + tome::LookAhead);
    std::vector<double> enc, dec;
    for (int rep = 0; rep < Repetitions; ++rep) {
        enc.push_back(Seconds([&] {
            for (size_t i = 0; i < blocks.size(); ++i)
                codec.encode(blocks[i], coded[i]);
        }));
        // The returned sizes are ignored here; the untimed pass below decodes again and checks
        // them.
        dec.push_back(Seconds([&] {
            for (size_t i = 0; i < blocks.size(); ++i)
                codec.decode(coded[i], blocks[i].size(), out.data());
        }));
    }
    Row row{codec.name, original, 0, 0, 0};
    for (size_t i = 0; i < blocks.size(); ++i) {
        row.compressed += coded[i].size();
        // The size is tested before the bytes, since out can still hold the content of an earlier
        // block.
        if (codec.decode(coded[i], blocks[i].size(), out.data()) != blocks[i].size() ||
            !std::equal(blocks[i].begin(), blocks[i].end(), out.begin()))
            Fail(codec.name + " did not give back block " + std::to_string(i));
    }
    // Original bytes in millions over the median pass time: 3000000 bytes in 0.5 seconds give 6
    // MB/s.
    row.encodeMBs = static_cast<double>(original) / 1e6 / Median(enc);
    row.decodeMBs = static_cast<double>(original) / 1e6 / Median(dec);
    return row;
}

// Our codec with the greedy encoder, or with the optimal-parse one.
Codec Ours(bool best) {
    auto encoder = std::make_shared<tome::CodecState>(tome::CodecRole::Encoder);
    auto decoder = std::make_shared<tome::CodecState>();
    auto area = std::make_shared<Bytes>(tome::MaxEncodedSize(tome::MaxBlockSize));
    Codec c{best ? "ours best" : "ours", nullptr, nullptr};
    c.encode = [encoder, area, best](const Bytes& block, Bytes& coded) {
        const uint16_t size = static_cast<uint16_t>(block.size());
        const uint16_t n =
            best ? tome::EncodeBlockBestTo(*encoder, block.data(), size, area->data(), area->size())
                 : tome::EncodeBlockTo(*encoder, block.data(), size, area->data(), area->size());
        coded.assign(area->begin(), area->begin() + n);
    };
    c.decode = [decoder](const Bytes& coded, size_t size, uint8_t* out) {
        return static_cast<size_t>(tome::DecodeBlockTo(*decoder, coded.data(),
                                                       static_cast<uint16_t>(coded.size()), out,
                                                       size + tome::LookAhead, static_cast<int32_t>(size)));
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
// next block from a shared counter. Wall-clock seconds of the whole set. The
// records lie side by side in one array, as the programs keep them, so that
// records sharing cache lines (false sharing) show as a speed-up from one to
// two threads well below 2.
double RunThreads(unsigned threads, tome::CodecRole role, size_t count,
                  const std::function<void(tome::CodecState&, size_t)>& job) {
    const auto states = tome::MakeCodecStates(threads, role);
    return Seconds([&] {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (size_t i; (i = next.fetch_add(1)) < count;)
                    job(states[t], i);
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
    // The first two fields are the averages over one and five minutes; without a readable file the
    // report goes on with "unknown".
    if (!(loadavg >> one >> five)) return "unknown";
    return one + " " + five;
}

// Speeds as ratios to a reference row (zlib -9: its deflate, and inflate on
// its streams); "-" when zlib is not linked.
void PrintRow(const Row& row, const Row* reference) {
    std::printf("%-9s %7.2f%% %9.1f %9.1f", row.name.c_str(),
                100.0 * static_cast<double>(row.compressed) / static_cast<double>(row.original),
                row.encodeMBs, row.decodeMBs);
    // The reference row is compared with itself as well and shows 1.00 twice.
    if (reference != nullptr) {
        std::printf("   %8.2f %8.2f\n", row.encodeMBs / reference->encodeMBs,
                    row.decodeMBs / reference->decodeMBs);
    } else {
        std::printf("   %8s %8s\n", "-", "-");
    }
}

// Every text is cut on its own, as TOMEPK cuts its file.
std::vector<Bytes> CutBlocks(const std::vector<Bytes>& texts, size_t blockSize) {
    // The last block of a text is whatever remains: 20000 bytes at block size 15360 give blocks of
    // 15360 and 4640 bytes.
    std::vector<Bytes> blocks;
    for (const Bytes& text : texts)
        for (size_t at = 0; at < text.size(); at += blockSize)
            blocks.emplace_back(text.begin() + static_cast<long>(at),
                                text.begin() + static_cast<long>(std::min(text.size(), at + blockSize)));
    return blocks;
}

uint16_t EncodeWith(tome::CodecState& s, bool best, const Bytes& block, Bytes& area) {
    const uint16_t size = static_cast<uint16_t>(block.size());
    if (best) {
        return tome::EncodeBlockBestTo(s, block.data(), size, area.data(), area.size());
    } else {
        return tome::EncodeBlockTo(s, block.data(), size, area.data(), area.size());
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

    std::vector<Bytes> texts;
    size_t original = 0;
    std::string names;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        original += texts.back().size();
        names += (names.empty() ? "" : ", ") + path.filename().string();
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("Corpus: %s; %zu bytes, each block coded on its own.\n", names.c_str(), original);
    std::printf(
        "Hardware threads: %u; load average %s at the start. Median of %d runs; MB/s of\n"
        "uncompressed bytes; comp/z9 and dec/infl: speed over zlib -9's encoder and over inflate\n"
        "on the zlib -9 streams.\n",
        cores, LoadAverage().c_str(), Repetitions);

    for (size_t blockSize : BlockSizes) {
        const std::vector<Bytes> blocks = CutBlocks(texts, blockSize);
        std::printf("\n%zu blocks of %zu bytes\n", blocks.size(), blockSize);
        std::printf("%-9s %8s %9s %9s   %8s %8s\n", "1 thread", "size", "comp MB/s", "dec MB/s", "comp/z9",
                    "dec/infl");
        std::vector<Row> rows{Measure(Ours(false), blocks, original), Measure(Ours(true), blocks, original)};
#ifdef HAVE_ZLIB
        for (int level : {6, 9})
            rows.push_back(Measure(Zlib(level), blocks, original));
#endif
#ifdef HAVE_ZSTD
        for (int level : {3, 19})
            rows.push_back(Measure(Zstd(level), blocks, original));
#endif
        const Row* reference = nullptr;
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
    }

    // The coded blocks once more, for the threaded runs: each thread count
    // must give the single-thread bytes of both encoders.
    const std::vector<Bytes> blocks = CutBlocks(texts, ThreadedBlockSize);
    std::vector<Bytes> coded(blocks.size()), codedBest(blocks.size());
    const Codec single = Ours(false), singleBest = Ours(true);
    for (size_t i = 0; i < blocks.size(); ++i) {
        single.encode(blocks[i], coded[i]);
        singleBest.encode(blocks[i], codedBest[i]);
    }

    std::printf(
        "\n%-9s %9s %9s %9s %8s   (ours, blocks of %zu bytes, wall clock; x1: comp speed-up\n"
        "over one thread)\n",
        "threads", "comp MB/s", "best MB/s", "dec MB/s", "x1", ThreadedBlockSize);
    double oneThreadEncode = 0;
    std::vector<unsigned> counts{1, 2, 4};
    if (cores > 4) counts.push_back(cores);
    for (unsigned threads : counts) {
        std::vector<Bytes> areas(blocks.size(), Bytes(tome::MaxEncodedSize(ThreadedBlockSize)));
        std::vector<Bytes> outs(blocks.size(), Bytes(ThreadedBlockSize + tome::LookAhead));
        std::vector<double> enc, encBest, dec;
        for (int rep = 0; rep < Repetitions; ++rep) {
            for (const bool best : {false, true}) {
                const std::vector<Bytes>& expected = best ? codedBest : coded;
                (best ? encBest : enc)
                    .push_back(RunThreads(
                        threads, tome::CodecRole::Encoder, blocks.size(), [&](tome::CodecState& s, size_t i) {
                            if (EncodeWith(s, best, blocks[i], areas[i]) != expected[i].size() ||
                                !std::equal(expected[i].begin(), expected[i].end(), areas[i].begin()))
                                Fail("threaded encoding differs in block " + std::to_string(i));
                        }));
            }
            dec.push_back(RunThreads(
                threads, tome::CodecRole::Decoder, blocks.size(), [&](tome::CodecState& s, size_t i) {
                    if (tome::DecodeBlockTo(s, coded[i].data(), static_cast<uint16_t>(coded[i].size()),
                                            outs[i].data(), outs[i].size(),
                                            static_cast<int32_t>(blocks[i].size())) != blocks[i].size() ||
                        !std::equal(blocks[i].begin(), blocks[i].end(), outs[i].begin()))
                        Fail("threaded decoding differs in block " + std::to_string(i));
                }));
        }
        if (threads == 1) oneThreadEncode = Median(enc);
        std::printf("%-9u %9.1f %9.1f %9.1f %8.2f\n", threads,
                    static_cast<double>(original) / 1e6 / Median(enc),
                    static_cast<double>(original) / 1e6 / Median(encBest),
                    static_cast<double>(original) / 1e6 / Median(dec), oneThreadEncode / Median(enc));
    }
    std::printf("\nLoad average %s at the end.\n", LoadAverage().c_str());
    std::printf("All decoded blocks equal their input; threaded coding gives the single-thread bytes.\n");
    return 0;
}
