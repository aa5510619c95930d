// TOMEUN, the help file de-compiler: expands a compressed help file into a
// temporary indexed help file, copies its text without the index to the
// output file and deletes the temporary file.
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "console/console.h"
#include "expander/tomeun_phases.h"
#include "io/runtime_files.h"

namespace {

constexpr const char* Banner = "TOMEUN help file de-compiler 1.0  Copyright (c) 2026 the tome authors";

// True when a and b name one file: the same inode, or, for names that do not
// exist yet, the same path once "." / ".." and symbolic links in the existing
// part are resolved. Creating one of them would then truncate the other.
bool NamesClash(const std::string& a, const std::string& b) {
    if (tome::IsSameFile(a, b)) return true;
    std::error_code ea, eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

int Run(int argc, char** argv) {
    tome::WriteScreenLine(Banner);
    if (argc < 2) {
        tome::WriteScreenLine("USAGE:  TOMEUN inputfilename outputfilename");
        return tome::ExitFailure;
    }
    const std::string inName = argv[1];
    const std::string tempName = tome::BaseName(inName) + ".HLC";
    std::string outName = argc > 2 ? argv[2] : "";
    if (outName.empty()) outName = tome::BaseName(inName) + ".HLP";

    // The temporary file is created over whatever bears its name, and the
    // output is created while the temporary file is read: neither may be the
    // input, nor may they be one another.
    if (NamesClash(inName, tempName) || NamesClash(outName, inName) || NamesClash(outName, tempName)) {
        tome::FatalError("Input file has the name of an output file");
    }

    tome::WriteScreenLine("Decompressing...");
    // The temporary file is held from its creation to the end of the run:
    // another run on the same name fails instead of writing into it.
    tome::HeldFile tempHold;
    const uint64_t expandedSize = tome::DecompressOrStop(inName, tempName, tempHold);
    tome::WriteScreenLine("Removing index...");
    // Now that the temporary file exists, an output name that reaches it in a
    // way its spelling did not show (a symbolic link made dangling until now)
    // is seen by its inode.
    if (tome::IsSameFile(outName, tempName)) tome::FatalError("Input file has the name of an output file");
    tome::CopyTextOrStop(tempName, outName, static_cast<int64_t>(expandedSize));
    tome::DeleteFile(tempName);  // a temporary file left behind is no failure, deleted while still held
    return tome::ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    tome::PrepareStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return tome::ExitOutOfMemory;
    }
}
