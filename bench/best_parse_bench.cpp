// The optimal-parse encoder by number of pricing rounds: the corpus texts cut
// into blocks of 6000 and of 15360 bytes, each coded on its own by the greedy
// encoder and by the optimal parse with at most 0 (the longest-match start
// alone), 1, 2, ... rounds. Sizes, single-thread speeds (median of several
// runs) and the blocks that come out larger than the greedy encoder's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// An odd count, so after sorting the middle entry is the true median: index 5 / 2 = 2, the third
// of five times.
constexpr int Repetitions = 5;
// The default is listed by its constant, so its row stays in the table, marked with a star, even
// when the constant changes.
constexpr int RoundCounts[] = {0, 1, 2, 3, 4, 6, tome::BestParseRounds, 12, 20};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "best_parse_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Result {
    // Entry i belongs to blocks[i]; main compares two results index by index, so both must come
    // from the same block list.
    std::vector<size_t> sizes;  // per block
    double seconds = 0;         // median over the repetitions
};

// rounds < 0: the greedy encoder.
Result Run(const std::vector<Bytes>& blocks, int rounds) {
    // One encoder serves all blocks and repetitions, so every block must set the input and output
    // fields again, position and count included, before it is coded.
    tome::CodecState encoder(tome::CodecRole::Encoder), decoder;
    Bytes area(tome::MaxEncodedSize(tome::MaxBlockSize)), out(tome::MaxBlockSize + tome::LookAhead);
    Result result;
    std::vector<double> times;
    for (int rep = 0; rep < Repetitions; ++rep) {
        // Emptied for each repetition; otherwise the list would hold five entries per block
        // instead of one.
        result.sizes.clear();
        const auto start = Clock::now();
        for (const Bytes& block : blocks) {
            encoder.inBuf = block.data();
            // The length field has 16 bits, so a block may have at most 65535 bytes; the sizes
            // main cuts stay below that.
            encoder.inLen = static_cast<uint16_t>(block.size());
            encoder.inPos = 0;
            encoder.outBuf = area.data();
            encoder.outCount = 0;
            if (rounds < 0) {
                tome::EncodeBlock(encoder);
            } else {
                tome::EncodeBlockBestRounds(encoder, rounds);
            }
            result.sizes.push_back(encoder.outCount);
        }
        // The time covers the coding and the small bookkeeping around it. Decoding is left to the
        // separate loop below, so checking does not slow the measured speed.
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    result.seconds = times[times.size() / 2];

    // The last repetition's bytes are not kept, so code once more to check.
    for (const Bytes& block : blocks) {
        encoder.inBuf = block.data();
        encoder.inLen = static_cast<uint16_t>(block.size());
        encoder.inPos = 0;
        encoder.outBuf = area.data();
        encoder.outCount = 0;
        if (rounds < 0) {
            tome::EncodeBlock(encoder);
        } else {
            tome::EncodeBlockBestRounds(encoder, rounds);
        }
        // The returned length is tested first, so the bytes are compared only when the decoder
        // produced exactly a block's worth. In the failure message the greedy encoder appears as
        // -1 rounds.
        if (tome::DecodeBlockTo(decoder, area.data(), encoder.outCount, out.data(), out.size(),
                                static_cast<int32_t>(block.size())) != block.size() ||
            !std::equal(block.begin(), block.end(), out.begin()))
            Fail("a block did not come back with " + std::to_string(rounds) + " rounds");
    }
    return result;
}

}  // namespace

int main() {
    std::vector<std::filesystem::path> files;
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the run ends with the message below.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(TOME_CORPUS_DIR, error))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
    if (files.empty()) Fail(std::string("no .txt files in ") + TOME_CORPUS_DIR);
    // Directory order is unspecified; sorting gives the same block order on every run.
    std::sort(files.begin(), files.end());
    std::vector<Bytes> texts;
    size_t original = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        original += texts.back().size();
    }
    std::printf(
        "Corpus: %zu bytes in %zu texts. Median of %d runs; MB/s of uncompressed bytes, one thread.\n",
        original, texts.size(), Repetitions);

    // Both entries must be size_t for the braced list to have one element type, hence the explicit
    // size_t{6000}.
    for (size_t blockSize : {size_t{6000}, tome::MaxBlockSize}) {
        // Each text is cut separately, so no block spans two texts and the last block of a text
        // may be short: 13000 bytes at 6000 give 6000, 6000 and 1000.
        std::vector<Bytes> blocks;
        for (const Bytes& text : texts)
            for (size_t at = 0; at < text.size(); at += blockSize)
                blocks.emplace_back(text.begin() + static_cast<long>(at),
                                    text.begin() + static_cast<long>(std::min(text.size(), at + blockSize)));
        std::printf("\n%zu blocks of %zu bytes\n%-10s %8s %10s %8s %9s %14s\n", blocks.size(), blockSize,
                    "encoder", "size", "of greedy", "MB/s", "of greedy", "larger blocks");
        // The baseline has to run first, since the rows below divide by its total and its speed
        // and compare with its block sizes.
        const Result greedy = Run(blocks, -1);
        size_t greedyTotal = 0;
        for (size_t size : greedy.sizes)
            greedyTotal += size;
        const double greedyMBs = static_cast<double>(original) / 1e6 / greedy.seconds;
        std::printf("%-10s %7.3f%% %9.2f%% %8.2f %8.2fx %14s\n", "greedy",
                    100.0 * static_cast<double>(greedyTotal) / static_cast<double>(original), 100.0,
                    greedyMBs, 1.0, "-");
        for (int rounds : RoundCounts) {
            const Result best = Run(blocks, rounds);
            size_t total = 0, larger = 0;
            for (size_t i = 0; i < blocks.size(); ++i) {
                total += best.sizes[i];
                // The comparison adds 1 or 0, so a tie does not count. Sizes 90 and 210 against
                // 110 and 200 give a smaller total, 300 against 310, yet one larger block.
                larger += best.sizes[i] > greedy.sizes[i];
            }
            const double mbs = static_cast<double>(original) / 1e6 / best.seconds;
            const std::string name =
                "best " + std::to_string(rounds) + (rounds == tome::BestParseRounds ? "*" : "");
            // The first percentage is of the uncompressed bytes, the second of the greedy total:
            // 450 bytes from 1000, where greedy needs 500, print as 45% and 90%.
            std::printf("%-10s %7.3f%% %9.2f%% %8.2f %8.2fx %14zu\n", name.c_str(),
                        100.0 * static_cast<double>(total) / static_cast<double>(original),
                        100.0 * static_cast<double>(total) / static_cast<double>(greedyTotal), mbs,
                        mbs / greedyMBs, larger);
        }
    }
    std::printf(
        "\nbest N: at most N pricing rounds (it stops sooner once a round gains under a bit); "
        "* the default of EncodeBlockBest.\n");
    return 0;
}
