// Running a built program on a pseudo-terminal, for the behaviours that
// depend on whether the standard streams are a terminal: escaped names,
// refusals to write compressed data to one, progress lines.
#pragma once

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace tome::test {

struct TerminalOptions {
    std::string cwd;
    bool errorToPipe = false;   // standard error to a pipe of its own (result.err), not the terminal
    bool outputToPipe = false;  // standard output to a pipe of its own (result.out)
    std::string locale = "C.UTF-8";
    std::vector<std::string> environment;  // more NAME=VALUE settings for the program
};

// Standard input is the terminal (and reads end of file at once). What the
// program writes to the terminal is in result.screen, with the terminal's
// CR LF line ends turned back into LF.
struct TerminalResult {
    int exitCode = -1;
    std::string screen;
    std::string out, err;
};

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& path);

TerminalResult RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                             const TerminalOptions& options = {});

}  // namespace tome::test
