// The statuses of TOMEUN's phases in the program's words.
#include "expander/tomeun_phases.h"

#include <string>

#include "console/console.h"
#include "phases/copy_text.h"
#include "phases/expand_container.h"

namespace tome {

// Runs the library's expansion and text copy and turns their statuses into the program's messages,
// so a caller only ever sees success. The size returned by the expansion is meant to be handed to
// CopyTextOrStop as the expected size of the same file. FatalError does not return, so no case
// runs on into the next.
uint64_t DecompressOrStop(const std::string& inName, const std::string& outName, HeldFile& held) {
    uint64_t expandedSize = 0;
    // One mark (the character 1) per block, a batch of blocks at a time.
    const auto marks = [](uint32_t blocks) { WriteScreen(std::string(blocks, '\x01')); };
    const Status status = DecompressFile(inName, outName, held, ThreadsSetting(), marks, &expandedSize);
    switch (status.code) {
        case StatusCode::Ok:
            return expandedSize;
        // Busy shares the open messages; status.file, not the code, picks which file is named.
        case StatusCode::Busy:  // another run holds the temporary file
        case StatusCode::OpenFailed:
            FatalError(status.file == FileRole::Input ? "Error opening input file"
                                                      : "Error opening output file");
        case StatusCode::Truncated:
        case StatusCode::ReadFailed:
            FatalError("Error reading input file");
        case StatusCode::WriteFailed:
            FatalError("Error writing output file");
        // A status not listed above ends here, so a new StatusCode is reported as corrupt input
        // until it gets its own case.
        default:
            FatalError("Corrupt input file");
    }
}

uint64_t DecompressOrStop(const std::string& inName, const std::string& outName) {
    // The hold lasts only for this call: its destructor runs once the size has been returned.
    HeldFile held;
    return DecompressOrStop(inName, outName, held);
}

void CopyTextOrStop(const std::string& indexedName, const std::string& outName, int64_t expectedSize) {
    const Status status = CopyHelpText(indexedName, outName, expectedSize, ThreadsSetting());
    switch (status.code) {
        case StatusCode::Ok:
            return;
        case StatusCode::OpenFailed:
            FatalError(status.file == FileRole::Input ? "Error opening input file."
                                                      : "Error opening output file.");
        case StatusCode::WriteFailed:
            FatalError("Error writing to output file.");
        // Here the catch-all is a failed read, unlike the expansion's corrupt input; a Busy or
        // Truncated status would land here too.
        default:
            FatalError("Error reading input file.");
    }
}

}  // namespace tome
