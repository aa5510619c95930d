// Copy of the text of an indexed help file. The format record (27 bytes at
// offset 0, the layout of an index record) tells in its textOffset where the
// text begins; the index before it is skipped.
#include "expander/copy_text.h"

#include <cstdint>
#include <string_view>

#include "common/buffered_file.h"
#include "common/container_format.h"
#include "common/runtime_files.h"

namespace tome {

namespace {

constexpr std::string_view OpenInputFailed = "Error opening input file.";
constexpr std::string_view OpenOutputFailed = "Error opening output file.";
constexpr std::string_view ReadFailed = "Error reading input file.";
constexpr std::string_view WriteFailed = "Error writing to output file.";

// Format record: name length (1), name (20), textOffset (4), lineCount (2).
constexpr int16_t FormatRecordSize = 1 + 20 + 4 + 2;
constexpr size_t TextOffsetAt = 1 + 20;
// The line limit of the file format: a longer line comes out in pieces.
constexpr int16_t MaxLineLength = 254;

// Both records hold a 978-byte buffer inline; they live for the run.
BufferedFile input;
BufferedFile output;

}  // namespace

void CopyHelpText(const std::string& indexedName, const std::string& outName) {
    if (BufOpen(indexedName, BufModeRead, input, BufRecordSize) != BufOk) FatalError(OpenInputFailed);
    if (BufOpen(outName, BufModeCreate, output, BufRecordSize) != BufOk) FatalError(OpenOutputFailed);

    // A file of 1 to 26 bytes fills only the front of the record; the rest
    // stays 0. Only textOffset is used, and its name is not compared.
    uint8_t formatRecord[FormatRecordSize] = {};
    uint16_t got = 0;
    if (BufReadBlock(input, formatRecord, got, FormatRecordSize) != BufOk) FatalError(ReadFailed);
    uint32_t textOffset = LoadLe32(formatRecord + TextOffsetAt);

    // The copy ends at the end of the file (-1); any other non-zero status of
    // the move or of a read is a failure and not the end of the text.
    int16_t status = BufSeekRead(input, BufFromStart, static_cast<uint16_t>(textOffset),
                                 static_cast<uint16_t>(textOffset >> 16));
    std::string line;
    while (status == BufOk) {
        status = BufReadLine(input, line, MaxLineLength);
        if (status != BufOk) break;
        if (BufWrite(output, reinterpret_cast<const uint8_t*>(line.data()),
                     static_cast<uint16_t>(line.size()), 1) != BufOk) {
            FatalError(WriteFailed);
        }
    }
    if (status != BufEndOfFile) FatalError(ReadFailed);

    // The close writes the last buffer-full; the input's close only gives back
    // its descriptor.
    if (BufClose(output) != BufOk) FatalError(WriteFailed);
    BufClose(input);
}

}  // namespace tome
