// `tome html FILE.HLZ... -o DIR`: the pages of `tome serve` as static files
// (an index of the files, a contents page per file, a page per chapter, a
// search page with a prebuilt index), linked relatively so they work from
// file:// and on any static host. The same inputs give the same bytes.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct HtmlOptions {
    std::vector<std::string> inputs;
    std::string output;  // the folder; made when missing
    std::string encoding = "auto";
    bool force = false;  // write into a folder that already holds files
};

int RunHtml(const HtmlOptions& options);

void AddHtmlCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
