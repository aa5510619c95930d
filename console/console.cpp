// The programs' screen, exit and process set-up on POSIX calls.
#include "console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "io/descriptor_io.h"

namespace tome {

// Writes messages unbuffered to standard output, ends a run with one, readies the standard
// descriptors and settles the thread count, where a 0 from ThreadsSetting sends CodingThreads on
// to the hardware count.
void WriteScreen(std::string_view text) {
    WriteAll(STDOUT_FILENO, text.data(), text.size());  // nowhere left to report a broken screen
}

void WriteScreenLine(std::string_view text) {
    WriteScreen(text);
    WriteScreen("\r\n");
}

void FatalError(std::string_view message) {
    WriteScreenLine(message);
    // _Exit runs no destructors or exit handlers, so objects still alive in the callers are not
    // torn down.
    std::_Exit(ExitFailure);
}

void PrepareStandardStreams() {
    // The upward order matters: once the lower descriptors are open, a closed fd is the lowest
    // free one.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open gives the lowest free descriptor, which is fd itself.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
    signal(SIGPIPE, SIG_IGN);
}

unsigned ThreadsSetting() {
    if (const char* text = std::getenv("TOME_THREADS")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // The number must reach the end of the text: "8x", "" and "0" all fall through to 0.
        if (end != text && *end == '\0' && text[0] != '-' && value >= 1)
            return value > MaxCodingThreads ? MaxCodingThreads : static_cast<unsigned>(value);
    }
    return 0;
}

unsigned CodingThreads() {
    if (const unsigned setting = ThreadsSetting(); setting != 0) return setting;
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0) return 1;
    return hardware > MaxCodingThreads ? MaxCodingThreads : hardware;
}

}  // namespace tome
