// The large-buffer line copy against the line reader's model: the same
// lines with CR LF after each, on texts at the edges of the rules and on
// seeded random texts, with buffer sizes that put every edge across a read.
#include "phases/line_copy.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

std::string Expected(const std::string& text) {
    std::string out;
    for (const std::string& line : ReadLines(text))
        out += line + "\r\n";
    return out;
}

std::string Copied(const std::string& text, size_t bufferSize, unsigned threads = 1) {
    const int in = memfd_create("in", MFD_CLOEXEC);
    const int out = memfd_create("out", MFD_CLOEXEC);
    EXPECT_EQ(write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(in, 0, SEEK_SET);
    // The first few bytes come as already taken, the rest from the descriptor.
    const size_t taken = std::min<size_t>(text.size(), 3);
    lseek(in, static_cast<off_t>(taken), SEEK_SET);
    EXPECT_TRUE(CopyLines(in, out, std::string_view(text).substr(0, taken), bufferSize, threads).Ok());
    std::string result(static_cast<size_t>(lseek(out, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(out, result.data(), result.size(), 0), static_cast<ssize_t>(result.size()));
    close(in);
    close(out);
    return result;
}

TEST(LineCopyTest, EdgesOfTheRules) {
    const std::string l254(254, 'x'), l253(253, 'y');
    const std::string cases[] = {
        "",
        "\r",
        "\r\n",
        "a",
        "a\r",
        "a\r\n",
        "\x1a",
        "a\x1a",
        "a\x1a\r",
        "a\x1a\r\n",
        "a\x1a\x1a",
        "a\rb",
        "a\nb\r\n",
        "\r\r\n\r",
        "\n",
        l254,
        l254 + "\r\n",
        l254 + "\r",
        l254 + "\x1a",
        l254 + "\x1a\r\n" + "z",
        l253 + "\x1a",
        l254 + l254 + "q",
        l253 + "\r\n" + l254 + "\r\n\r\n",
        "\fHeading\r\ntext\r\n\x1a",
        "last line\r\n\r\n",
        std::string(5000, '\r'),
    };
    for (const std::string& text : cases) {
        for (size_t bufferSize : {size_t{1}, size_t{1017}, size_t{1 << 20}}) {
            for (unsigned threads : {1u, 4u}) {
                EXPECT_EQ(Copied(text, bufferSize, threads), Expected(text))
                    << testing::PrintToString(text) << " " << bufferSize << " " << threads;
            }
        }
    }
}

TEST(LineCopyTest, RandomTextsAtManyBufferSizes) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Bytes bytes = RandomText(seed, 3000 + seed * 97);
        // Long lines, lone line feeds, 26s and bare carriage returns too.
        for (size_t i = 0; i < bytes.size(); i += 211 + seed)
            bytes[i] = static_cast<uint8_t>("\r\n\x1a\x0c"[(i / 211) % 4]);
        if (seed % 3 == 0) bytes.insert(bytes.end(), 600, 'w');
        const std::string text(bytes.begin(), bytes.end());
        const std::string expected = Expected(text);
        for (size_t bufferSize : {size_t{1016}, size_t{1024 + seed}, size_t{4096}}) {
            for (unsigned threads : {1u, 3u}) {
                ASSERT_EQ(Copied(text, bufferSize, threads), expected)
                    << seed << " " << bufferSize << " " << threads;
            }
        }
    }
}

// On several threads a buffer-full is cut into pieces after line ends.
// Texts made of the tokens that decide where lines begin (carriage returns
// alone, before line feeds and after runs of 253, 254 and 255 characters,
// lone line feeds, 26s) put every kind of line end at every cut, and the
// pieces must give the lines of the whole text.
TEST(LineCopyTest, PiecesCutAtLineStartsGiveTheLinesOfTheWhole) {
    const std::string tokens[] = {"\r",
                                  "\r\n",
                                  "\n",
                                  "\x1a",
                                  "ab",
                                  std::string(253, 'p'),
                                  std::string(254, 'q'),
                                  std::string(255, 's'),
                                  "\r\r\n"};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::string text;
        uint32_t state = seed * 2654435761u;
        while (text.size() < 9000) {
            state = state * 1664525u + 1013904223u;
            text += tokens[(state >> 16) % std::size(tokens)];
        }
        const std::string expected = Expected(text);
        for (size_t bufferSize : {size_t{1016}, size_t{2048 + seed}}) {
            for (unsigned threads : {2u, 5u}) {
                ASSERT_EQ(Copied(text, bufferSize, threads), expected)
                    << seed << " " << bufferSize << " " << threads;
            }
        }
    }
}

TEST(LineCopyTest, FailuresNameTheirSide) {
    const int in = memfd_create("in", MFD_CLOEXEC);
    ASSERT_EQ(write(in, "a\r\nb\r\n", 6), 6);
    lseek(in, 0, SEEK_SET);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);  // nobody reads: the write fails with EPIPE
    signal(SIGPIPE, SIG_IGN);
    for (unsigned threads : {1u, 4u}) {
        lseek(in, 0, SEEK_SET);
        Status written = CopyLines(in, pipeEnds[1], {}, 1 << 20, threads);
        EXPECT_EQ(written.code, StatusCode::WriteFailed);
        EXPECT_EQ(written.file, FileRole::Output);
    }
    close(pipeEnds[1]);
    for (unsigned threads : {1u, 4u}) {
        Status read = CopyLines(pipeEnds[1], in, {}, 1 << 20, threads);  // a descriptor that is closed by now
        EXPECT_EQ(read.code, StatusCode::ReadFailed);
        EXPECT_EQ(read.file, FileRole::Input);
    }
    close(in);
}

}  // namespace
}  // namespace tome::test
