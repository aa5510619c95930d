// The read-only subcommands that need only the index and the chapters asked
// for: `tome list`, `tome show` and `tome info`.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct ListOptions {
    std::vector<std::string> files;  // "-" for standard input
    bool namesOnly = false;          // --names: one chapter name a line
    std::string numbering;           // --numbering: how lines are counted (line_numbering.h)
    CommonFlags flags;
};

struct ShowOptions {
    std::string file;
    std::vector<std::string> names;  // as FindChapter takes them
    bool crlf = false;               // lines end with CR LF instead of LF
    CommonFlags flags;
};

struct InfoOptions {
    std::vector<std::string> files;
    CommonFlags flags;
};

int RunList(const ListOptions& options);
int RunShow(const ShowOptions& options);
int RunInfo(const InfoOptions& options);

void AddListCommand(CLI::App& app, CommandRun& chosen);
void AddShowCommand(CLI::App& app, CommandRun& chosen);
void AddInfoCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
