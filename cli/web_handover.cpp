// Hands `tome serve` and `tome html` over to tome-web. tome-web is found
// beside the running program (the build tree, or a folder where both were
// copied) or in the libexec folder of the prefix tome is installed in.
#include "cli/web_handover.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_support.h"

#ifndef TOME_WEB_LIBEXEC
#define TOME_WEB_LIBEXEC "libexec/tome"
#endif

namespace tome::cli {

namespace {

constexpr const char* WebCommands[][2] = {
    {"serve", "Serve help files as pages to a browser"},
    {"html", "Write help files as static pages for a browser"},
};

std::string RunningProgramFolder() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "";
    std::string program(path.data(), static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}

}  // namespace

void AddWebHandoverCommands(CLI::App& app, CommandRun&) {
    for (const auto& command : WebCommands)
        app.add_subcommand(command[0], command[1])->allow_extras()->prefix_command();
}

bool IsWebCommand(int argc, char** argv) {
    if (argc < 2) return false;
    for (const auto& command : WebCommands)
        if (std::strcmp(argv[1], command[0]) == 0) return true;
    return false;
}

int HandOverToWeb(char** argv) {
    const std::string folder = RunningProgramFolder();
    const std::vector<std::string> candidates = {folder + "/tome-web",
                                                 folder + "/../" TOME_WEB_LIBEXEC "/tome-web"};
    int error = ENOENT;
    for (const std::string& candidate : candidates) {
        if (folder.empty()) break;
        execv(candidate.c_str(), argv);
        if (errno != ENOENT) error = errno;
    }
    PrintError(std::string(argv[1]) + " needs tome-web, installed with tome: " + std::strerror(error));
    return ExitFault;
}

}  // namespace tome::cli
