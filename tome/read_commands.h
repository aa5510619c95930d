// The read-only subcommands that need only the index and the chapters asked
// for: `tome list`, `tome show` and `tome info`.
#pragma once

#include <string>
#include <vector>

#include <tome/tome.h>

namespace tome::cli {

// Opens path for a subcommand; on failure prints "tome: PATH: message".
bool OpenForCommand(HelpReader& file, const std::string& path);

int RunList(const std::string& path);
int RunShow(const std::string& path, const std::vector<std::string>& names, bool crlf);
int RunInfo(const std::string& path);

}  // namespace tome::cli
