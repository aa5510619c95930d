// TOMEPK: turns a plain help text into a compressed help file. The run is
// one straight sequence: banner, arguments, opening, indexing, compression,
// clean-up. Failures end it through FatalError and leave files as they are.
#include <new>
#include <string>
#include <string_view>

#include "console/console.h"
#include "indexer/block_size_switch.h"
#include "indexer/tomepk_phases.h"
#include "io/buffered_file.h"
#include "io/runtime_files.h"

namespace tome {

namespace {

constexpr char Banner[] = "TOMEPK help file indexer and compressor 1.0  Copyright (c) 2026 the tome authors";

void WriteUsage() {
    WriteScreenLine("USAGE:  TOMEPK inputfilename [/1..15]");
    WriteScreenLine("        generates .HLZ file");
    WriteScreenLine("\t\t\t\t /1..15 specifies the block size to use (in K bytes)");
}

void OpenOrStop(const std::string& name, uint8_t mode, BufferedFile& file) {
    if (BufOpen(name, mode, file, BufRecordSize) != BufOk) FatalError("Error opening " + name);
}

// Creating the text file would truncate an input that is that very file (or
// a link to it), and the later deletions would remove it; the same holds for
// the other two outputs. Checked after the input has opened, so a missing
// input still gets its own message, and before anything is created.
void StopIfInputIsAnOutput(const std::string& input, const std::string& base) {
    for (const char* extension : {".HLC", ".HLX", ".HLZ"}) {
        if (IsSameFile(input, base + extension)) FatalError("Input file has the name of an output file");
    }
}

int RunTomepk(int argc, char** argv) {
    WriteScreenLine(Banner);
    if (argc < 2) {
        WriteUsage();
        return ExitFailure;
    }
    const std::string input = argv[1];
    uint16_t blockSizeSetting = DefaultBlockSize;
    if (!ApplyBlockSizeSwitch(argc > 2 ? argv[2] : "", blockSizeSetting)) FatalError("Invalid block size");

    BufferedFile inputFile;
    BufferedFile textFile;
    BufferedFile indexFile;
    OpenOrStop(input, BufModeRead, inputFile);
    StopIfInputIsAnOutput(input, BaseName(input));
    const std::string textFileName = BaseName(input) + ".HLC";
    OpenOrStop(textFileName, BufModeCreate, textFile);
    OpenOrStop(BaseName(input) + ".HLX", BufModeCreate, indexFile);

    WriteScreenLine("Indexing...");
    int32_t originalSize = 0;
    IndexOrStop(inputFile, textFile, indexFile, textFileName, originalSize);
    DeleteFile(BaseName(input) + ".HLC");  // a failed deletion is not a failure of the run

    // The chapter progress ended with a carriage return alone: this line end
    // leaves the last "Chapter" line standing.
    WriteScreen("\r\n");
    WriteScreenLine("Compressing...");
    CompressOrStop(BaseName(input) + ".HLX", BaseName(input) + ".HLZ", blockSizeSetting, originalSize);
    DeleteFile(BaseName(input) + ".HLX");
    return ExitSuccess;
}

}  // namespace

}  // namespace tome

int main(int argc, char** argv) {
    tome::PrepareStandardStreams();
    try {
        return tome::RunTomepk(argc, argv);
    } catch (const std::bad_alloc&) {
        return tome::ExitOutOfMemory;  // the heap ran dry: no message of our own
    }
}
