// The child gets a pseudo-terminal as its controlling terminal (forkpty);
// the parent reads the terminal's side until the child has closed it.
#include "tests/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace tome::test {

namespace {

// A read cut short by a signal is tried again. End of file and other errors both end the loop, so
// a real read failure shows only as a shorter sink.
void Drain(int fd, std::string& sink) {
    char piece[4096];
    for (;;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // EIO once the child's side is closed
        sink.append(piece, static_cast<size_t>(got));
    }
}

}  // namespace

TerminalResult RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                             const TerminalOptions& options) {
    TerminalResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    const ExecVectors exec(program, args);  // the arguments; the environment is the one below
    const std::string localeSetting = "LC_ALL=" + options.locale;
    std::vector<char*> environment = {const_cast<char*>("TERM=dumb"),
                                      const_cast<char*>(localeSetting.c_str())};
    for (const std::string& setting : options.environment)
        environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return result;
    }
    if (pid == 0) {
        if (options.outputToPipe) dup2(outPipe[1], 1);
        if (options.errorToPipe) dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), exec.argv.data(), environment.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread outReader([&] { Drain(outPipe[0], result.out); });
    std::thread errReader([&] { Drain(errPipe[0], result.err); });
    // Standard input: end of file for a program that reads it.
    const char endOfFile = 4;
    [[maybe_unused]] ssize_t sent = write(terminal, &endOfFile, 1);
    std::string raw;
    Drain(terminal, raw);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outReader.join();
    errReader.join();
    close(outPipe[0]);
    close(errPipe[0]);
    close(terminal);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        result.screen.push_back(raw[i]);
    }
    // The terminal echoes the end-of-file character as "^D" on some systems.
    if (result.screen.starts_with("^D")) result.screen.erase(0, 2);
    return result;
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tome::test
