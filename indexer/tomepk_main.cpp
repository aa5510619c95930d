// TOMEPK: turns a plain help text into a compressed help file. The run is
// one straight sequence: banner, arguments, opening, indexing, compression,
// clean-up. Failures end it through FatalError and leave files as they are.
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <tome/thread_pool.h>

#include "console/console.h"
#include "format/container_format.h"
#include "indexer/block_size_switch.h"
#include "indexer/tomepk_phases.h"
#include "io/buffered_file.h"
#include "io/held_file.h"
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

// Both intermediate files are held (locked) before either is cut to length
// 0, and stay held until the run ends, so a run that meets another run on
// these names stops at once with that file's message and changes nothing of
// the other's: it did not truncate the text file, and removes it again if it
// made it. Any other failure to open a file stops the run as the plain
// sequence would, the text file then created and empty.
void HoldIntermediateFiles(const std::string& textName, HeldFile& textHold, const std::string& indexName,
                           HeldFile& indexHold) {
    if (HoldFile(textHold, textName) != 0) FatalError("Error opening " + textName);
    if (int error = HoldFile(indexHold, indexName); error != 0) {
        if (error != EWOULDBLOCK) {
            TruncateHeldFile(textHold);
        } else if (textHold.created) {
            DeleteFile(textName);
        }
        FatalError("Error opening " + indexName);
    }
    if (TruncateHeldFile(textHold) != 0) FatalError("Error opening " + textName);
    if (TruncateHeldFile(indexHold) != 0) FatalError("Error opening " + indexName);
}

// The record writes through a descriptor of its own on the held file, so
// that the phase may close it and the lock stays.
void OpenHeldOrStop(const std::string& name, const HeldFile& held, BufferedFile& file) {
    const int handle = DuplicateHeldFile(held);
    if (handle < 0 || BufOpenHandle(handle, BufModeCreate, file, BufRecordSize) != BufOk)
        FatalError("Error opening " + name);
}

// The last descriptor of a deleted text file is closed on a thread of its
// own, while the compression runs: that close gives back the file's pages,
// which takes tens of milliseconds for a large text (measured: 135 MB, about
// 0.03 s, otherwise spent when the run ends). The name is gone already, so
// the lock guards nothing any more. Without a thread the file is released
// here. The thread takes no signals (they are the main thread's to take),
// and is joined before held goes on every way out but a failure's, which
// ends the process at once.
struct BackgroundRelease {
    std::thread thread;
    ~BackgroundRelease() {
        if (thread.joinable()) thread.join();
    }
};

void ReleaseInBackground(HeldFile& held, BackgroundRelease& release) {
    try {
        release.thread = StartThreadWithoutSignals([&held] { ReleaseHeldFile(held); });
    } catch (const std::exception&) {  // no thread, or no memory for one
        ReleaseHeldFile(held);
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
    const std::string indexFileName = BaseName(input) + ".HLX";
    // Held from here to the end of the run; see HoldIntermediateFiles.
    HeldFile textHold;
    HeldFile indexHold;
    HoldIntermediateFiles(textFileName, textHold, indexFileName, indexHold);
    OpenHeldOrStop(textFileName, textHold, textFile);
    OpenHeldOrStop(indexFileName, indexHold, indexFile);

    WriteScreenLine("Indexing...");
    int64_t originalSize = 0;
    const uint64_t indexedSize = IndexOrStop(inputFile, textFile, indexFile, textFileName, originalSize,
                                             MaxIndexedSize(blockSizeSetting));
    DeleteFile(textFileName);  // a failed deletion is not a failure of the run
    // The text file is of no use from here on; see ReleaseInBackground.
    BackgroundRelease textRelease;
    ReleaseInBackground(textHold, textRelease);

    // The chapter progress ended with a carriage return alone: this line end
    // leaves the last "Chapter" line standing.
    WriteScreen("\r\n");
    WriteScreenLine("Compressing...");
    CompressOrStop(indexFileName, BaseName(input) + ".HLZ", blockSizeSetting, originalSize,
                   static_cast<int64_t>(indexedSize));
    if (textRelease.thread.joinable()) textRelease.thread.join();  // the run's files settle before it ends
    DeleteFile(indexFileName);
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
