// The statuses of TOMEPK's phases in the program's words.
#include "indexer/tomepk_phases.h"

#include <string>

#include "console/console.h"
#include "indexer/statistics.h"
#include "phases/compress_file.h"
#include "phases/indexing.h"

namespace tome {

namespace {

// The progress of a run of chapters in one screen write: the bytes of a
// write per chapter, without a system call each (a text of 135 MB has some
// 35,000 chapters).
void ShowChapters(uint32_t first, uint32_t last) {
    std::string screen;
    for (uint32_t chapter = first;; ++chapter) {
        screen += "Chapter " + std::to_string(chapter) + "\r";
        if (chapter == last) break;
    }
    WriteScreen(screen);
}

}  // namespace

uint64_t IndexOrStop(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                     const std::string& textFileName, int64_t& originalSize, uint64_t sizeLimit) {
    IndexTotals totals;
    totals.originalSize = originalSize;
    // With more than one thread the files' writes and the chapter progress
    // are made on a thread of their own while the input is read.
    const Status status = IndexHelpText(input, textFile, indexFile, textFileName, sizeLimit, totals,
                                        ShowChapters, -1, ThreadsSetting() != 1);
    originalSize = totals.originalSize;
    if (status.Ok()) return totals.indexedSize;
    switch (status.file) {
        case FileRole::Input:
            if (status.code == StatusCode::TooLarge) FatalError("Input file too large");
            FatalError("Error reading input file");
        case FileRole::TextFile:
            if (status.code == StatusCode::OpenFailed) FatalError("Error opening " + textFileName);
            if (status.code == StatusCode::ReadFailed) {
                // The copy's read failure: the bell line is the message.
                FatalError("\a\a\aDisk error ready buffer during copy!" +
                           std::to_string(static_cast<uint16_t>(status.systemError)));
            }
            FatalError("Error writing to .HLC");
        default:
            FatalError("Error writing to .HLX");
    }
}

void CompressOrStop(const std::string& inName, const std::string& outName, uint16_t blockSize,
                    int64_t originalSize, int64_t indexedSize) {
    CompressProgress progress;
    progress.block = [] { WriteScreen("\x01"); };
    progress.done = [&](int64_t newSize) { WriteScreen(FormatStatistics(originalSize, newSize)); };
    const Status status = CompressFile(inName, outName, blockSize, ThreadsSetting(), progress, indexedSize);
    if (status.Ok()) return;
    switch (status.code) {
        case StatusCode::OpenFailed:
            FatalError(status.file == FileRole::Input ? "Error opening input file"
                                                      : "Error opening output file");
        case StatusCode::TooLarge:
            FatalError("Input file too large");
        case StatusCode::WriteFailed:
            FatalError("Error writing to .HLZ");
        default:
            FatalError("Error reading input file.");
    }
}

}  // namespace tome
