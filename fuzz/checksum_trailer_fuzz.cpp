// Fuzz target: the checksum trailer. A fixed help file, packed here with its
// trailer, is changed by the input in one of three ways (the first byte
// chooses): the input is the bytes after its last block; the input's byte
// pairs flip bits anywhere in the file with its true trailer; the input
// replaces the trailer, with its own sum made to fit, so that the fields
// behind it are reached. Whatever the bytes: opening either fails with a
// message or succeeds; the reader trusts sums only when they are the file's
// own, so a file it reads with sums and whose full check passes is the
// packed file itself, and no read gives a text other than the packed one.
// The trailer decoder is also run on the input alone: what it accepts
// encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "format/checksum_trailer.h"
#include "fuzz/fuzz_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packed {
    std::string text;
    Bytes file;  // the container and its true trailer
    size_t container = 0;
    std::vector<std::string> chapters;  // each chapter's stored text
};

const Packed& Base() {
    static const Packed base = [] {
        Packed p;
        p.text = "Before the chapters.\r\n";
        for (int c = 1; c <= 6; ++c) {
            p.text += "\fChapter" + std::to_string(c) + " of the text\r\n";
            for (int line = 0; line < 12; ++line)
                p.text +=
                    "line " + std::to_string(line) + " of chapter " + std::to_string(c) + ", some words\r\n";
        }
        tome::PackSettings settings;
        settings.blockSize = 1024;
        settings.threads = 1;
        settings.checksum = true;
        FUZZ_CHECK(tome::PackText(p.text, p.file, settings).Ok());
        tome::HelpReader reader;
        FUZZ_CHECK(reader.OpenBytes(p.file, "base").Ok());
        p.container = reader.Info().containerSize;
        for (const tome::Chapter& chapter : reader.Chapters()) {
            std::string text;
            FUZZ_CHECK(reader.ReadChapter(chapter, text).Ok());
            p.chapters.push_back(text);
        }
        return p;
    }();
    return base;
}

Bytes Changed(const uint8_t* data, size_t size) {
    const Packed& base = Base();
    const uint8_t mode = size > 0 ? data[0] % 3 : 0;
    const uint8_t* in = data + (size > 0 ? 1 : 0);
    const size_t count = size > 0 ? size - 1 : 0;
    Bytes file(base.file.begin(), base.file.begin() + static_cast<long>(base.container));
    if (mode == 0) {
        file.insert(file.end(), in, in + count);
    } else if (mode == 1) {
        file = base.file;
        for (size_t i = 0; i + 2 < count; i += 3) {
            const size_t at = (size_t{in[i]} | size_t{in[i + 1]} << 8) % file.size();
            file[at] ^= in[i + 2];
        }
    } else {
        file.insert(file.end(), in, in + count);
        // The own sum over what comes before it, when there is room for it.
        if (count >= tome::TrailerFixedSize) {
            const size_t sumAt = file.size() - tome::SumSize - tome::TrailerMagic.size();
            const uint64_t own = tome::ChecksumOf(file.data() + base.container, sumAt - base.container);
            for (size_t b = 0; b < tome::SumSize; ++b)
                file[sumAt + b] = static_cast<uint8_t>(own >> (8 * b));
        }
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const Packed& base = Base();

    // The decoder on the input alone, for the block count its size gives.
    const uint32_t blocks =
        size >= tome::TrailerFixedSize ? (size - tome::TrailerFixedSize) / tome::SumSize : 0;
    tome::ChecksumTrailer decoded;
    if (tome::DecodeTrailer(data, size, blocks, decoded) == tome::TrailerFault::None) {
        const Bytes again = tome::EncodeTrailer(decoded);
        FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    }

    const Bytes file = Changed(data, size);
    tome::HelpReader reader;
    if (!reader.OpenBytes(file, "fuzzed").Ok()) return 0;
    const tome::HelpFileInfo info = reader.Info();
    FUZZ_CHECK(info.containerSize <= file.size());
    FUZZ_CHECK(info.trailerSize + info.trailingBytes == file.size() - info.containerSize ||
               !info.damage.empty());
    FUZZ_CHECK(!(info.checksums && !info.trailerFault.empty()));
    if (!info.checksums) return 0;
    // Sums are trusted: every chapter that reads is the packed one.
    FUZZ_CHECK(reader.Chapters().size() == base.chapters.size());
    for (size_t k = 0; k < base.chapters.size(); ++k) {
        std::string text;
        if (reader.ReadChapter(reader.Chapters()[k], text).Ok()) FUZZ_CHECK(text == base.chapters[k]);
    }
    if (reader.Check().Ok()) FUZZ_CHECK(file == base.file);
    std::string unpacked;
    if (tome::UnpackText(file, unpacked, tome::UnpackSettings{1, {}}).Ok()) {
        tome::HelpReader plain;
        FUZZ_CHECK(plain.OpenBytes(base.file, "base").Ok());
        std::string expected;
        FUZZ_CHECK(tome::UnpackText(base.file, expected, tome::UnpackSettings{1, {}}).Ok());
        FUZZ_CHECK(unpacked == expected);
    }
    return 0;
}
