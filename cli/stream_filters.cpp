// The line-end changes of pack and unpack. The output filter owns a pipe and
// a thread; Finish closes the library's end first, so the thread blocked on
// the pipe always comes back.
#include "cli/stream_filters.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include <tome/text.h>

#include "cli/cli_support.h"

namespace tome::cli {

namespace {

constexpr size_t PieceSize = 1 << 16;

bool OpenPipe(int& readEnd, int& writeEnd, std::string& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("Cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void CloseEnd(int& end) {
    if (end >= 0) close(end);
    end = -1;
}

}  // namespace

int CopyWithLineFeedEnds(int source, std::string& error, bool releaseSource) {
    const int memory = memfd_create("tome-text", MFD_CLOEXEC);
    if (memory < 0) {
        error = std::string("Cannot create a memory file: ") + std::strerror(errno);
        return -1;
    }
    std::vector<char> piece(PieceSize);
    std::string converted;
    converted.reserve(2 * PieceSize);
    bool afterCr = false;
    for (off_t at = 0;;) {
        size_t got = 0;
        if (int failure = ReadSomeAt(source, piece.data(), piece.size(), at, got)) {
            error = std::strerror(failure);
            close(memory);
            return -1;
        }
        if (got == 0) return memory;
        at += static_cast<off_t>(got);
        converted.clear();
        AppendWithCarriageReturns({piece.data(), static_cast<size_t>(got)}, afterCr, converted);
        if (int failure = WriteAllTo(memory, converted.data(), converted.size()); failure != 0) {
            error = std::string("Cannot keep the text in memory: ") + std::strerror(failure);
            close(memory);
            return -1;
        }
        if (releaseSource)
            fallocate(source, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at - static_cast<off_t>(got),
                      static_cast<off_t>(got));
    }
}

OutputFilter::~OutputFilter() {
    uint64_t ignored = 0;
    Finish(ignored);
}

bool OutputFilter::Start(int to, bool dropReturns, std::string& error) {
    target = to;
    dropCarriageReturns = dropReturns;
    if (!OpenPipe(readEnd, writeEnd, error)) return false;
    try {
        // Started with the program's signal mask, not on the pool: a write of
        // it into a closed pipe raises SIGPIPE, which ends tome through its
        // cleanup as the same write of the main thread would.
        worker = std::thread([this] { Run(); });
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    // No thread (a process limit, no room for its stack): the whole output
    // waits in a memory file, which Finish filters into the target.
    CloseEnd(readEnd);
    CloseEnd(writeEnd);
    writeEnd = memfd_create("tome-output", MFD_CLOEXEC);
    if (writeEnd < 0) {
        error = std::string("Cannot create a memory file: ") + std::strerror(errno);
        return false;
    }
    staged = true;
    return true;
}

// One piece on its way to the target; after a failed write the rest is
// dropped.
void OutputFilter::Pass(char* data, size_t count) {
    if (writeError != 0) return;
    if (dropCarriageReturns) count = UnpackedToLineFeeds(data, count);
    writeError = WriteAllTo(target, data, count);
    if (writeError == 0) bytesWritten += count;
}

// Nothing here takes memory from the heap (the piece is on the thread's
// own stack), so no exception can leave the thread.
void OutputFilter::Run() {
    char piece[PieceSize];
    for (;;) {
        size_t got = 0;
        if (ReadSomeFrom(readEnd, piece, sizeof piece, got) != 0 || got == 0) break;
        Pass(piece, got);
    }
    CloseEnd(readEnd);
}

int OutputFilter::Finish(uint64_t& written) {
    if (staged) {
        staged = false;
        char piece[PieceSize];
        for (off_t at = 0; writeError == 0;) {
            size_t got = 0;
            writeError = ReadSomeAt(writeEnd, piece, sizeof piece, at, got);
            if (got == 0) break;
            Pass(piece, got);
            at += static_cast<off_t>(got);
        }
    }
    CloseEnd(writeEnd);
    if (worker.joinable()) worker.join();
    CloseEnd(readEnd);
    written = bytesWritten;
    return writeError;
}

}  // namespace tome::cli
