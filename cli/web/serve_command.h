// `tome serve [--bind ADDR] [--port N] FILE.HLZ... | DIR...`: the help files
// as pages in a browser, read from the files on demand, on 127.0.0.1 unless
// --bind names another address.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct ServeOptions {
    std::vector<std::string> inputs;  // help files and folders of them
    std::string bind = "127.0.0.1";
    std::string port = "8080";  // 0: any free port (the one taken is printed)
    std::string encoding = "auto";
    std::string threads;  // connections served at once; default: 4 per hardware thread, 64 to 256
};

int RunServe(const ServeOptions& options);

void AddServeCommand(CLI::App& app, CommandRun& chosen);

}  // namespace tome::cli
