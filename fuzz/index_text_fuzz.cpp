// Fuzz target: the line reader and the indexing phase on arbitrary text. A
// model written here from the file format's rules splits the text into lines
// and builds the indexed help file that must result; the line reader must
// deliver exactly those lines (at the programs' maximum of 254 and at a small
// maximum that cuts lines into pieces across buffer edges), and IndexHelpText
// must write exactly that file, whose records are then also checked against
// its own text. TOMEUN's text copy runs on that file and on the input bytes
// themselves taken as an indexed file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/line_model.h"
#include "fuzz/scratch_dir.h"
#include "fuzz/text_copy_check.h"
#include "indexer/tomepk_phases.h"
#include "io/buffered_file.h"
#include "phases/indexed_stream.h"
#include "phases/indexing.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t Cr = 13, Ff = 12;
using tome::fuzz::SplitLines;

std::vector<std::string> ReadLines(const std::string& path, int16_t maximum) {
    tome::BufferedFile file;
    FUZZ_CHECK(tome::BufOpen(path, tome::BufModeRead, file, tome::BufRecordSize) == tome::BufOk);
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        int16_t code = tome::BufReadLine(file, line, maximum);
        if (code == tome::BufEndOfFile) break;
        FUZZ_CHECK(code == tome::BufOk);
        FUZZ_CHECK(line.size() <= static_cast<size_t>(maximum));
        lines.push_back(line);
    }
    // The end of the file stays the end.
    FUZZ_CHECK(tome::BufReadLine(file, line, maximum) == tome::BufEndOfFile);
    FUZZ_CHECK(tome::BufClose(file) == tome::BufOk);
    return lines;
}

// One 27-byte record as the file stores it, written out by hand.
struct ModelRecord {
    uint8_t nameLength = 0;
    std::array<uint8_t, 20> name{};  // the tail keeps what longer names left
    uint32_t textOffset = 0xFFFFFFFF;
    uint16_t lineCount = 0;

    void SetName(const std::string& s) {
        size_t n = std::min<size_t>(s.size(), 20);
        nameLength = static_cast<uint8_t>(n);
        std::memcpy(name.data(), s.data(), n);
    }
    void AppendTo(Bytes& out) const {
        out.push_back(nameLength);
        out.insert(out.end(), name.begin(), name.end());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(textOffset >> (8 * i)));
        out.push_back(static_cast<uint8_t>(lineCount));
        out.push_back(static_cast<uint8_t>(lineCount >> 8));
    }
};

struct Model {
    Bytes indexed;  // the whole indexed help file
    Bytes text;     // the text file
    int32_t originalSize = 0;
};

Model BuildModel(const std::vector<std::string>& lines) {
    Model m;
    Bytes records;
    ModelRecord rec;
    uint32_t lineCounter = 0, chapters = 1;
    for (const std::string& line : lines) {
        if (!line.empty() && static_cast<uint8_t>(line[0]) == Ff) {
            rec.lineCount = static_cast<uint16_t>(std::min<uint32_t>(lineCounter, 0xFFFF));
            rec.AppendTo(records);
            std::string name = line.substr(1);
            name = name.substr(0, name.find(' '));
            rec.SetName(name);
            rec.textOffset = static_cast<uint32_t>(m.text.size());
            lineCounter = 0;
            ++chapters;
        }
        ++lineCounter;
        m.text.insert(m.text.end(), line.begin(), line.end());
        m.text.push_back(Cr);
        m.originalSize += static_cast<int32_t>(line.size() + 3);
    }
    rec.lineCount = static_cast<uint16_t>(std::min<uint32_t>(lineCounter, 0xFFFF));
    rec.AppendTo(records);
    rec.SetName("!ORVYN FORMAT 2.0!");
    rec.textOffset = 27 * chapters;
    Bytes format;
    rec.AppendTo(format);
    std::copy(format.begin(), format.end(), records.begin());
    m.indexed = records;
    m.indexed.insert(m.indexed.end(), m.text.begin(), m.text.end());
    return m;
}

// The records of an indexed help file checked against its own text, without
// the model: the properties a reader of the file relies on.
void CheckRecordsAgainstText(const Bytes& file, size_t lineTotal) {
    FUZZ_CHECK(file.size() >= tome::RecordSize);
    const tome::FormatRecord format = tome::ParseRecord(file.data());
    FUZZ_CHECK(format.nameLength == 18 && std::memcmp(format.name, tome::FormatName.data(), 18) == 0);
    FUZZ_CHECK(format.textOffset >= 27 && format.textOffset % 27 == 0);
    const size_t textStart = static_cast<size_t>(format.textOffset);
    FUZZ_CHECK(textStart <= file.size());
    const size_t n = textStart / 27;
    const uint8_t* text = file.data() + textStart;
    const size_t textSize = file.size() - textStart;
    FUZZ_CHECK(textSize == 0 || text[textSize - 1] == Cr);

    auto linesIn = [&](size_t from, size_t to) {
        return static_cast<size_t>(std::count(text + from, text + to, Cr));
    };
    size_t previous = 0;
    size_t counted = 0;
    uint16_t lastCount = 0;
    for (size_t k = 1; k < n; ++k) {
        const tome::IndexRecord r = tome::ParseRecord(file.data() + 27 * k);
        FUZZ_CHECK(r.nameLength <= 20);
        const size_t at = static_cast<size_t>(static_cast<uint32_t>(r.textOffset));
        FUZZ_CHECK(at < textSize);
        FUZZ_CHECK(text[at] == Ff);                           // a heading ...
        FUZZ_CHECK(at == 0 || text[at - 1] == Cr);            // ... at a line start
        FUZZ_CHECK(k == 1 ? at >= previous : at > previous);  // in input order
        if (k == 1) counted += linesIn(0, at);                // the preamble
        size_t end = textSize;
        if (k + 1 < n) end = static_cast<uint32_t>(tome::ParseRecord(file.data() + 27 * (k + 1)).textOffset);
        FUZZ_CHECK(end >= at && end <= textSize);
        const size_t lines = linesIn(at, end);
        FUZZ_CHECK(r.lineCount == std::min<size_t>(lines, 0xFFFF));
        counted += lines;
        lastCount = r.lineCount;
        previous = at;
    }
    if (n == 1) {
        counted = linesIn(0, textSize);
        lastCount = static_cast<uint16_t>(std::min<size_t>(counted, 0xFFFF));
    }
    FUZZ_CHECK(counted == lineTotal);
    FUZZ_CHECK(format.lineCount == lastCount);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tome::fuzz::SilenceScreen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = tome::fuzz::ScratchDir();
    const std::string input = dir + "/IN.TXT";
    const std::string textName = dir + "/IN.HLC";
    const std::string indexName = dir + "/IN.HLX";
    tome::fuzz::WriteWholeFile(input, data, size);

    // The line reader, at the programs' maximum and at a small one.
    const std::vector<std::string> lines = SplitLines(data, size, tome::MaxLineLength);
    FUZZ_CHECK(ReadLines(input, tome::MaxLineLength) == lines);
    const int16_t small = static_cast<int16_t>(1 + (size > 0 ? data[size - 1] % 8 : 0));
    FUZZ_CHECK(ReadLines(input, small) == SplitLines(data, size, static_cast<size_t>(small)));

    // The indexing phase.
    tome::BufferedFile in, textFile, indexFile;
    FUZZ_CHECK(tome::BufOpen(input, tome::BufModeRead, in, tome::BufRecordSize) == tome::BufOk);
    FUZZ_CHECK(tome::BufOpen(textName, tome::BufModeCreate, textFile, tome::BufRecordSize) == tome::BufOk);
    FUZZ_CHECK(tome::BufOpen(indexName, tome::BufModeCreate, indexFile, tome::BufRecordSize) == tome::BufOk);
    int64_t originalSize = 0;
    tome::IndexOrStop(in, textFile, indexFile, textName, originalSize);

    const Model model = BuildModel(lines);
    const Bytes indexed = tome::fuzz::ReadWholeFile(indexName);
    FUZZ_CHECK(tome::fuzz::ReadWholeFile(textName) == model.text);
    FUZZ_CHECK(indexed == model.indexed);
    FUZZ_CHECK(originalSize == model.originalSize);
    CheckRecordsAgainstText(indexed, lines.size());

    // The indexed file made on the fly from two reads of the text, as the
    // library packs, is the phase's file byte for byte.
    tome::BufferedFile first, second;
    FUZZ_CHECK(tome::BufOpen(input, tome::BufModeRead, first, tome::BufRecordSize) == tome::BufOk);
    FUZZ_CHECK(tome::BufOpen(input, tome::BufModeRead, second, tome::BufRecordSize) == tome::BufOk);
    tome::CollectedIndex index;
    tome::IndexTotals totals;
    FUZZ_CHECK(tome::CollectIndex(first, tome::NoSizeLimit, index, totals).Ok());
    FUZZ_CHECK(index.indexedSize == indexed.size() && totals.originalSize == originalSize);
    Bytes streamed;
    const tome::Status stream = tome::StreamIndexedFile(second, index, [&](const tome::BlockSource& source) {
        uint8_t piece[777];
        for (ssize_t n; (n = source(piece, sizeof piece)) > 0;)
            streamed.insert(streamed.end(), piece, piece + n);
        return tome::Status{};
    });
    FUZZ_CHECK(stream.Ok() && streamed == indexed);

    // The same bytes taken as an indexed help file of any content: TOMEUN's
    // text copy must give the lines behind whatever its first record says.
    if (size > 0) tome::fuzz::CheckTextCopy(Bytes(data, data + size));
    // And the file just made gives the text back, every line with CR LF.
    tome::fuzz::CheckTextCopy(indexed);
    return 0;
}
