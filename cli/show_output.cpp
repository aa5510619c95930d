// The pager and the encoding of what show and search print. The pager is
// started as git and man start it: the user's $PAGER is a shell command of
// the user's own (run as sh -c "$PAGER", with nothing of ours added to it),
// and the text reaches it only through a pipe on its standard input; without
// $PAGER, less -R is run directly, with LESS=FRX when LESS is not set (short
// texts are printed and less ends at once). A pager that cannot start or
// ends with a failure (PAGER=false, a command that does not exist) has not
// shown the text: show writes it again straight to the terminal after one
// line of warning, as git does, so that it never ends with nothing shown.
#include "cli/show_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/text/text_encoding.h"

namespace tome::cli {

namespace {

bool ToTerminal() {
    return OutputIsTerminal();
}

// The locale is the program's to set (main takes the user's at start; the
// page server chooses a UTF-8 one): setting it here would undo that.
const std::string& TerminalCodeset() {
    static const std::string codeset = viewer::LocaleCodeset();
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

// Chapter text written straight to a terminal shows its control bytes as
// less shows them by default, in caret notation (ESC as ^[, BEL as ^G, a
// form feed as ^L, DEL as ^?), so that a text cannot move the cursor, change
// the colours or retitle the window. Tabs and line ends stay; a carriage
// return stays only as the first half of CR LF. C1 controls, which some
// terminals obey too, are shown as <U+009B> (UTF-8) or <9B> (a single-byte
// codeset).
std::string EscapeTextForTerminal(std::string_view text, bool utf8) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (byte == '\t' || lineEnd) {
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7f) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);
        } else if (utf8 && byte == 0xc2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(text[i + 1]) < 0xa0) {
            const auto c1 = static_cast<uint8_t>(text[++i]);
            out += "<U+00";
            out += Hex[c1 >> 4];
            out += Hex[c1 & 15];
            out += '>';
        } else if (!utf8 && byte >= 0x80 && byte < 0xa0) {
            out += '<';
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
            out += '>';
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

bool TerminalIsUtf8() {
    std::string codeset = TerminalCodeset();
    for (char& c : codeset)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return codeset == "utf-8" || codeset == "utf8";
}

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
    const viewer::Encoding encoding = viewer::EncodingOrAuto(chosen);
    text = viewer::ConvertText(text, encoding, TerminalCodeset());
}

namespace {

// A name read with encoding into codeset. The auto rule takes a UTF-8 name
// cut inside its last character for UTF-8 still: the front is converted and
// the broken bytes are left as they are (shown escaped, or U+FFFD in JSON).
std::string ReadName(std::string_view stored, const std::string& encoding, const std::string& codeset) {
    const StoredName name = SplitStoredName(stored, viewer::EncodingOrAuto(encoding));
    return viewer::ConvertText(name.front, name.encoding, codeset) + std::string(name.rest);
}

}  // namespace

std::string NameInLocale(std::string_view stored, const std::string& encoding) {
    return ReadName(stored, encoding, TerminalCodeset());
}

std::string NameInLocale(std::string_view stored) {
    return NameInLocale(stored, CommandDisplayOptions().encoding);
}

std::string NameOnOutput(std::string_view stored) {
    if (!DisplayConverts()) return std::string(stored);
    return ShownOnOutput(NameInLocale(stored));
}

std::string NameInUtf8(std::string_view stored) {
    return ReadName(stored, CommandDisplayOptions().encoding, "UTF-8");
}

ShowOutput::ShowOutput(bool usePager) {
    std::optional<std::vector<std::string>> command = PagerCommand();
    if (!command || !usePager) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;  // no pager: the text goes out straight
    std::fflush(stdout);
    std::vector<char*> argv;
    for (std::string& word : *command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool setLess = std::getenv("LESS") == nullptr && command->front() == "less";
    pagerName = command->back();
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
    if (pager <= 0) return WriteOutput(ToTerminal() ? EscapeTextForTerminal(text, TerminalIsUtf8()) : text);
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
    WaitForChild(pager, status);
    pager = -1;
    for (size_t i = 0; i < std::size(PagerSignals); ++i)
        sigaction(PagerSignals[i], &savedActions[i], nullptr);
    // A pager killed by a signal was stopped by the user; one that exits
    // with a failure did not start (127: no such command) or gave up.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        pagerFailed = true;
        PrintWarning("the pager '" + pagerName + "' failed (exit code " +
                     std::to_string(WEXITSTATUS(status)) + "); the text follows without it");
        return true;
    }
    return !failed;
}

}  // namespace tome::cli
