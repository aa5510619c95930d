// The pager and the encoding of what show and search print. The pager is
// started as git and man start it: the user's $PAGER is a shell command of
// the user's own (run as sh -c "$PAGER", with nothing of ours added to it),
// and the text reaches it only through a pipe on its standard input; without
// $PAGER, less -R is run directly, with LESS=FRX when LESS is not set (short
// texts are printed and less ends at once).
#include "tome/show_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "tome/cli_support.h"
#include "tome/viewer/text_encoding.h"

namespace tome::cli {

namespace {

bool ToTerminal() {
    return OutputIsTerminal();
}

const std::string& TerminalCodeset() {
    static const std::string codeset = [] {
        std::setlocale(LC_CTYPE, "");
        return viewer::LocaleCodeset();
    }();
    return codeset;
}

bool FoundOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The pager's argument vector, or nothing when the text goes out straight.
std::optional<std::vector<std::string>> PagerCommand() {
    if (CommandDisplayOptions().noPager || !ToTerminal()) return std::nullopt;
    if (const char* pager = std::getenv("PAGER"); pager != nullptr) {
        const std::string command = pager;
        if (command.empty() || command == "cat") return std::nullopt;
        return std::vector<std::string>{"/bin/sh", "-c", command};
    }
    if (FoundOnPath("less")) return std::vector<std::string>{"less", "-R"};
    return std::nullopt;
}

// Signals that the parent ignores while the pager runs: Ctrl-C and Ctrl-Backslash
// are the pager's to handle, and a pager that quits early must not kill
// the writer with SIGPIPE.
constexpr int PagerSignals[] = {SIGINT, SIGQUIT, SIGPIPE};
struct sigaction savedActions[std::size(PagerSignals)];

}  // namespace

DisplayOptions& CommandDisplayOptions() {
    static DisplayOptions options;
    return options;
}

bool DisplayConverts() {
    return !CommandDisplayOptions().encoding.empty() || ToTerminal();
}

void ConvertForDisplay(std::string& text) {
    const std::string& chosen = CommandDisplayOptions().encoding;
    if (chosen.empty() && !ToTerminal()) return;
    const viewer::Encoding encoding = viewer::ParseEncoding(chosen).value_or(viewer::Encoding::Auto);
    text = viewer::ConvertText(text, encoding, TerminalCodeset());
}

ShowOutput::ShowOutput() {
    std::optional<std::vector<std::string>> command = PagerCommand();
    if (!command) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;  // no pager: the text goes out straight
    std::fflush(stdout);
    std::vector<char*> argv;
    for (std::string& word : *command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool setLess = std::getenv("LESS") == nullptr && command->front() == "less";
    pager = fork();
    if (pager == 0) {
        dup2(ends[0], STDIN_FILENO);  // dup2 clears close-on-exec on the copy
        if (setLess) setenv("LESS", "FRX", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ends[0]);
    if (pager < 0) {
        close(ends[1]);
        return;
    }
    pipeFd = ends[1];
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(PagerSignals); ++i)
        sigaction(PagerSignals[i], &ignore, &savedActions[i]);
}

ShowOutput::~ShowOutput() {
    if (pager > 0) Finish();
}

bool ShowOutput::Write(std::string text) {
    ConvertForDisplay(text);
    if (pager <= 0) return WriteOutput(text);
    if (pagerGone || failed) return false;
    const int error = WriteAllTo(pipeFd, text.data(), text.size());
    if (error == EPIPE) pagerGone = true;  // the reader has seen enough
    if (error != 0 && error != EPIPE) {
        failed = true;
        PrintError(std::string("Error writing to the pager: ") + std::strerror(error));
    }
    return error == 0;
}

bool ShowOutput::Finish() {
    if (pager <= 0) return FinishOutput();
    close(pipeFd);
    pipeFd = -1;
    int status = 0;
    while (waitpid(pager, &status, 0) < 0 && errno == EINTR) {
    }
    pager = -1;
    for (size_t i = 0; i < std::size(PagerSignals); ++i)
        sigaction(PagerSignals[i], &savedActions[i], nullptr);
    return !failed;
}

}  // namespace tome::cli
