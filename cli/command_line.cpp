// The flags that several commands share, defined once so that their names
// and help texts agree everywhere.
#include "cli/command_line.h"

namespace tome::cli {

void AddQuietFlag(CLI::App& command, CommonFlags& flags) {
    command.add_flag("-q,--quiet", flags.quiet, "No warnings and no progress");
}

void AddForceFlag(CLI::App& command, CommonFlags& flags, const std::string& what) {
    command.add_flag("-f,--force", flags.force, what);
}

void AddJsonFlag(CLI::App& command, CommonFlags& flags) {
    command.add_flag("--json", flags.json, "Write one JSON document instead of text");
}

}  // namespace tome::cli
