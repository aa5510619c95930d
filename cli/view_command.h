// `tome view`: the full-screen viewer of a help file (cli/viewer/).
#pragma once

#include <string>

#include "cli/command_line.h"

namespace tome::cli {

// chapter: as for show ("" opens the contents); encoding: one of
// EncodingChoices, or "" for auto.
int RunView(const std::string& path, const std::string& chapter, const std::string& encoding);

void AddViewCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
