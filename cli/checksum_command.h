// `tome checksum`: adds a checksum trailer to compressed help files that
// have none, takes it off again (--remove) or verifies it (--check).
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct ChecksumOptions {
    std::vector<std::string> files;
    bool remove = false;  // --remove: the file as TOMEPK wrote it again
    bool check = false;   // --check: verify the sums, change nothing
    CommonFlags flags;
};

// Each file is replaced only by a complete, checked new file, put in place
// by a rename; a file that fails, a full disk or a signal leave it as it
// was. 0 when every file came out right, else 1.
int RunChecksum(const ChecksumOptions& options);

void AddChecksumCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
