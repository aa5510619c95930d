// The compressed help file reader: opens the two files and has the shared
// expansion core expand the container on all coding threads, then turns its
// outcome into the program's messages.
#include "expander/decompress_file.h"

#include <string_view>

#include "common/block_pipeline.h"
#include "common/runtime_files.h"
#include "expander/expand_container.h"

namespace tome {

namespace {

constexpr std::string_view OpenInputFailed = "Error opening input file";
constexpr std::string_view OpenOutputFailed = "Error opening output file";
constexpr std::string_view ReadFailed = "Error reading input file";
constexpr std::string_view CorruptInput = "Corrupt input file";
constexpr std::string_view WriteFailed = "Error writing output file";

}  // namespace

void DecompressFile(const std::string& inName, const std::string& outName) {
    RuntimeFile in;
    OpenFileForRead(in, inName);
    CheckIO(OpenInputFailed);
    RuntimeFile out;
    CreateFileForWrite(out, outName);
    CheckIO(OpenOutputFailed);

    const ExpandStatus status = ExpandContainer(in.handle, out.handle, CodingThreads(), [] {
        WriteScreen("\x01");
        FlushScreen();
    });
    switch (status) {
        case ExpandStatus::Ok:
            break;
        case ExpandStatus::ShortFile:
        case ExpandStatus::ReadError:
            FatalError(ReadFailed);
        case ExpandStatus::Corrupt:
            FatalError(CorruptInput);
        case ExpandStatus::WriteError:
            FatalError(WriteFailed);
    }

    CloseFile(out);
    CheckIO(WriteFailed);
    CloseFile(in);
    CheckIO(ReadFailed);
}

}  // namespace tome
