// The text copy check of the fuzz targets.
#include "fuzz/text_copy_check.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "expander/tomeun_phases.h"
#include "format/container_format.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/line_model.h"
#include "fuzz/scratch_dir.h"
#include "phases/copy_text.h"

namespace tome::fuzz {

// Checks two copies of an indexed help file's text against one expected result built here from a
// line model. The file goes to the scratch folder for the path-based copy, then through a pipe for
// the streamed one. Both outputs must equal the same bytes, so the first copy's check also vouches
// for what the second is compared with.
void CheckTextCopy(const std::vector<uint8_t>& indexed) {
    FUZZ_CHECK(!indexed.empty());
    const std::string& dir = ScratchDir();
    WriteWholeFile(dir + "/X.HLC", indexed.data(), indexed.size());
    CopyTextOrStop(dir + "/X.HLC", dir + "/X.HLP");

    // Zeroed first, so a file that ends inside the offset field at bytes 21 to 24 still gives a
    // defined value: 22 bytes supply only its lowest byte.
    uint8_t record[27] = {};
    std::copy(indexed.begin(), indexed.begin() + std::min<size_t>(indexed.size(), sizeof record), record);
    const uint32_t textOffset = LoadLe32(record + 21);
    std::vector<std::string> lines;
    // An offset at or past the end leaves no lines, so an empty output is expected.
    if (textOffset < indexed.size())
        lines = SplitLines(indexed.data() + textOffset, indexed.size() - textOffset, 254);
    std::vector<uint8_t> expected;
    for (const std::string& line : lines) {
        expected.insert(expected.end(), line.begin(), line.end());
        expected.push_back('\r');
        expected.push_back('\n');
    }
    FUZZ_CHECK(ReadWholeFile(dir + "/X.HLP") == expected);

    // The library's streamed copy gives the same from a pipe, fed in pieces
    // of odd sizes, so that reads come short and buffer-fulls are joined.
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    // A pipe holds a limited amount, so writing must run beside the copy that drains it.
    std::thread feeder([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        // With the signal blocked, a write to a pipe without a reader returns an error and ends
        // the loop instead of the process.
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // Pieces run 1, 8, 57, 400, 801, 608; the last is clipped to what remains.
        for (size_t at = 0, piece = 1; at < indexed.size(); at += piece, piece = piece * 7 % 1000 + 1) {
            const size_t size = std::min(piece, indexed.size() - at);
            if (write(ends[1], indexed.data() + at, size) != static_cast<ssize_t>(size)) break;
        }
        // Gives the reader its end of file.
        close(ends[1]);
    });
    const int out = open((dir + "/X.STREAM").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(out >= 0);
    const Status streamed = CopyHelpTextStream(ends[0], out);
    feeder.join();
    close(out);
    FUZZ_CHECK(streamed.Ok());
    FUZZ_CHECK(ReadWholeFile(dir + "/X.STREAM") == expected);
}

}  // namespace tome::fuzz
