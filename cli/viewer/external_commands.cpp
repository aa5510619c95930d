// Both runs go through /bin/sh, as less and git run their editors and
// pagers, so that $VISUAL may hold options; the file name is passed as an
// argument of the shell, never pasted into the command line.
#include "cli/viewer/external_commands.h"

#include "cli/descriptors/descriptor_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tome::viewer {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    return cli::WriteAllTo(fd, bytes.data(), bytes.size()) == 0;
}

// The chapter's lines, each ended by a line feed, in the terminal's
// character set; cut at line ends so that no character is split.
Status StreamText(HelpReader& reader, const Chapter& chapter, Encoding encoding, int fd, bool& written) {
    const std::string codeset = LocaleCodeset();
    std::string line;
    written = true;
    bool first = true;
    Status status = reader.StreamChapter(chapter, [&](std::string_view piece) {
        line.append(piece);
        const size_t end = line.rfind('\r');
        if (end == std::string::npos && line.size() < HelpReader::MaxStreamedLine) return true;
        const size_t cut = end == std::string::npos ? line.size() : end + 1;
        std::string out = ConvertText(std::string_view(line).substr(0, cut), encoding, codeset);
        for (char& c : out)
            if (c == '\r') c = '\n';
        // The heading's form feed is not part of what is read.
        if (first && chapter.number != 0 && !out.empty() && out.front() == '\f') out.erase(0, 1);
        first = false;
        line.erase(0, cut);
        written = WriteAll(fd, out);
        return written;
    });
    if (status.Ok() && written && !line.empty()) {
        std::string out = ConvertText(line, encoding, codeset);
        if (first && chapter.number != 0 && !out.empty() && out.front() == '\f') out.erase(0, 1);
        written = WriteAll(fd, out + "\n");
    }
    return status;
}

// Runs sh -c script with the arguments; input (or -1) as its standard
// input. The exit status, or -1 when it could not start.
int RunShell(const std::string& script, const std::vector<std::string>& args, int input) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (input >= 0) dup2(input, STDIN_FILENO);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                   const_cast<char*>(script.c_str()), const_cast<char*>("sh")};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    return child;
}

int WaitFor(pid_t child) {
    int status = 0;
    if (cli::WaitForChild(child, status) != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

bool EditChapter(HelpReader& reader, const Chapter& chapter, Encoding encoding, std::string& why) {
    const char* visual = std::getenv("VISUAL");
    const char* editor = std::getenv("EDITOR");
    const std::string command = visual != nullptr && *visual != 0   ? visual
                                : editor != nullptr && *editor != 0 ? editor
                                                                    : "vi";
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/tome-view-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        why = "Cannot make a temporary file: " + std::string(std::strerror(errno));
        return false;
    }
    bool written = false;
    const Status status = StreamText(reader, chapter, encoding, fd, written);
    fchmod(fd, S_IRUSR);
    const bool closed = close(fd) == 0;
    if (!status.Ok() || !written || !closed) {
        why = !status.Ok() ? StatusText(status) : "Cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    const pid_t child = RunShell(command + " \"$1\"", {path}, -1);
    const int exit = child < 0 ? -1 : WaitFor(child);
    unlink(path.c_str());
    if (exit != 0) why = "The editor (" + command + ") ended with status " + std::to_string(exit);
    return exit == 0;
}

bool PipeChapter(HelpReader& reader, const Chapter& chapter, Encoding encoding, const std::string& command,
                 std::string& why) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const pid_t child = RunShell(command, {}, ends[0]);
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        why = "Cannot run the shell";
        return false;
    }
    // A command that stops reading early ends the text, not the viewer.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    bool written = false;
    const Status status = StreamText(reader, chapter, encoding, ends[1], written);
    close(ends[1]);
    sigaction(SIGPIPE, &before, nullptr);
    const int exit = WaitFor(child);
    if (!status.Ok()) {
        why = StatusText(status);
        return false;
    }
    if (exit != 0) why = "The command ended with status " + std::to_string(exit);
    return exit == 0;
}

}  // namespace tome::viewer
