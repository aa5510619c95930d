// `tome test`: the full integrity check of one or more compressed help files.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct TestOptions {
    std::vector<std::string> files;  // "-" for standard input
    CommonFlags flags;               // -q: nothing for a sound file
};

// Writes "FILE: OK (checksums verified)" or "FILE: OK (structure only: ...)"
// for each sound file on standard output and "tome: FILE: fault" for each
// fault of any other one on standard error (every damaged block, a damaged
// checksum trailer); trailing data is a warning, not a fault. 0 when every
// file is sound, else 1.
int RunTest(const TestOptions& options);

void AddTestCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
