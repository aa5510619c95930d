// `tome serve` and `tome html` in the tool that does not link the pages:
// the two commands are listed as usual, and running one hands the whole
// command line over to tome-web, which has them.
#pragma once

#include "cli/command_line.h"

namespace tome::cli {

// Registers serve and html for --help and for the names of the commands;
// they are never parsed here, as HandOverToWeb takes them first.
void AddWebHandoverCommands(CLI::App& app, CommandRun& chosen);

// True when argv names serve or html. Then this runs tome-web with the same
// arguments in place of this process, and returns only when it cannot
// (the code to exit with, its message written).
bool IsWebCommand(int argc, char** argv);
int HandOverToWeb(char** argv);

}  // namespace tome::cli
