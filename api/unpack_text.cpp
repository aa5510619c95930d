// Unpacking in the caller's process: the expansion writes the indexed help
// file into a pipe on a thread of its own while TOMEUN's text copy reads it
// on the calling thread, so the text streams from the caller's input to the
// caller's output and nothing but a few blocks and buffers is held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "api/descriptor_work.h"
#include "format/checksum_trailer.h"
#include "format/container_format.h"
#include "io/descriptor_io.h"
#include "phases/block_pipeline.h"
#include "phases/copy_text.h"
#include "phases/expand_container.h"
#include "reader/help_file.h"

namespace tome {

namespace {

// A file's checksums, when it has them and can be read at offsets: each
// block is checked before it is expanded, the whole once it is written.
struct UnpackChecks {
    HelpFile summed;
    ExpandChecks checks;
    std::vector<uint64_t> expandedSums;  // per block, set by the thread that expands it

    const ExpandChecks* Verify() const { return summed.hasSums ? &checks : nullptr; }
    // Every block matched its own sum; the whole is compared once the last
    // one is written.
    bool WholeSumFails() const { return summed.hasSums && TextChecksum(expandedSums) != summed.sums.textSum; }
};

Status WholeSumFailed() {
    return MakeStatus(StatusCode::BadChecksum, FileRole::Input, 0,
                      "The expanded file does not match its checksum");
}

// A header that its own sums show to be damaged stops the unpack; other
// faults are the expansion's to find.
Status TakeChecks(const InputFromStart& input, UnpackChecks& sums) {
    struct stat info {};
    if (fstat(input.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int handle = input.Another();
    if (handle < 0) return {};
    const Status opened = OpenHelpFileDescriptor(sums.summed, handle, false);
    if (opened.code == StatusCode::BadChecksum) return opened;
    if (!sums.summed.hasSums) return {};
    sums.checks.checkBlock = [&sums](uint32_t block, uint16_t length, const uint8_t* bytes) {
        return block < sums.summed.sums.blockSums.size() &&
               BlockChecksum(length, bytes) == sums.summed.sums.blockSums[block];
    };
    sums.expandedSums.assign(sums.summed.header.blockCount, 0);
    sums.checks.onExpanded = [&sums](uint32_t block, const uint8_t* bytes, size_t count) {
        if (block < sums.expandedSums.size()) sums.expandedSums[block] = ChecksumOf(bytes, count);
    };
    return {};
}

// The expansion's outcome and the copy's, in the caller's terms: a damaged
// container comes first, as when it is expanded before the copy.
Status UnpackOutcome(Status expanded, Status copied) {
    if (!expanded.Ok() && expanded.file == FileRole::Input) return expanded;
    if (!copied.Ok()) {
        if (copied.code == StatusCode::ReadFailed && copied.file == FileRole::Input) {
            return MakeStatus(StatusCode::BadIndex, FileRole::Input, 0, "The index does not lead to a text");
        }
        if (copied.file == FileRole::Output) return copied;
        copied.file = FileRole::IndexFile;
        return Intermediate(copied);
    }
    if (!expanded.Ok()) {
        expanded.file = FileRole::IndexFile;  // its output was the pipe
        return Intermediate(expanded);
    }
    return {};
}

// A file of a few blocks is expanded on the calling thread, before a thread
// would have started, into a pipe grown to hold all of it; the copy then
// reads the pipe. The writing end does not wait: a file that expands past
// what its header promised (it cannot) would fail to write instead of
// stalling the call. False when the pipe cannot hold expandedSize bytes.
bool ExpandIntoPipe(int in, uint64_t expandedSize, unsigned threads, const ProgressFn& onBlock,
                    const UnpackChecks& sums, Status& expanded, int& readEnd) {
    int ends[2];
    if (expandedSize > static_cast<uint64_t>(INT32_MAX) || pipe2(ends, O_CLOEXEC) != 0) return false;
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(std::max<uint64_t>(expandedSize, 1)));
    if (capacity < 0 || static_cast<uint64_t>(capacity) < expandedSize ||
        fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    expanded = ExpandContainer(in, ends[1], threads, onBlock, nullptr, sums.Verify());
    if (expanded.Ok() && sums.WholeSumFails()) expanded = WholeSumFailed();
    close(ends[1]);
    readEnd = ends[0];
    return true;
}

// Without a thread for the expansion, nothing but a memory file can hold the
// indexed file while the copy reads it: it is expanded there first. The
// text of the sound blocks before a damaged one is copied all the same, as
// through the pipe, and the damage is told after it. readEnd receives the
// descriptor the copy reads.
Status ExpandIntoMemory(int in, unsigned threads, const ProgressFn& onBlock, const UnpackChecks& sums,
                        Status& expanded, int& readEnd) {
    MemoryFile indexed;
    if (indexed.handle < 0) return NoMemoryFile(errno);
    expanded = ExpandContainer(in, indexed.handle, threads, onBlock, nullptr, sums.Verify());
    if (!expanded.Ok() && expanded.file != FileRole::Input) return Intermediate(expanded, {indexed.handle});
    if (expanded.Ok() && sums.WholeSumFails()) return WholeSumFailed();
    if (lseek(indexed.handle, 0, SEEK_SET) != 0) return NoMemoryFile(errno);
    readEnd = fcntl(indexed.handle, F_DUPFD_CLOEXEC, 0);
    if (readEnd < 0) return NoMemoryFile(errno);
    return {};
}

// The expansion into the pipe's writing end, on a thread of the pool. The
// pool's threads take no signals: should the copy stop early, a write into
// the pipe fails with EPIPE and the signal stays pending on that thread. No
// exception leaves the part: the heap running dry is the expansion's
// status. False when no thread could be had (the caller then closes both
// ends).
bool StartExpansion(BorrowedThreads& expansion, int in, int writeEnd, unsigned threads,
                    const ProgressFn& onBlock, const UnpackChecks& sums, Status& expanded) {
    try {
        return expansion.Borrow(1, [=, &onBlock, &sums, &expanded](unsigned) {
            try {
                expanded = ExpandContainer(in, writeEnd, threads, onBlock, nullptr, sums.Verify());
                if (expanded.Ok() && sums.WholeSumFails()) expanded = WholeSumFailed();
            } catch (const std::bad_alloc&) {
                expanded = OutOfMemory();
            }
            close(writeEnd);
        }) == 1;
    } catch (const std::exception&) {  // no memory for the part
        return false;
    }
}

Status UnpackDescriptors(int inFd, int outFd, const UnpackSettings& settings) {
    const InputFromStart input(inFd);
    if (input.fd < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, input.error);
    const int in = input.fd;
    const unsigned threads = settings.threads;  // 0: as many as the block count pays for
    // The block count is in the header, when the input can be read at an offset.
    uint8_t front[MagicSize + HeaderSize];
    const bool headerRead = pread(in, front, sizeof front, 0) == sizeof front;
    const CompressedHeader header = headerRead ? LoadHeader(front + MagicSize) : CompressedHeader{};
    const uint64_t total = headerRead ? header.blockCount : 0;
    UnpackChecks sums;
    if (Status status = TakeChecks(input, sums); !status.Ok()) return status;
    if (int error = input.Rewind()) return MakeStatus(StatusCode::ReadFailed, FileRole::Input, error);
    ProgressFn onBlock;
    if (settings.progress) {
        onBlock = [&settings, total, done = uint64_t{0}](uint32_t blocks) mutable {
            for (; blocks > 0; --blocks)
                settings.progress(++done, total);  // callers see every block, as from a serial loop
        };
    }

    Status expanded;
    int ends[2] = {-1, -1};
    const bool small = threads == AutoThreads && total > 0 &&
                       ThreadsForBlocks(HardwareThreads(), total, DecodeBlocksPerThread) == 1;
    BorrowedThreads expansion;
    if (small && CheckHeader(header, HeaderCheck::Lenient) == HeaderFault::None &&
        ExpandIntoPipe(in, ExpandedSize(header), threads, onBlock, sums, expanded, ends[0])) {
        // expanded; the copy reads the pipe
    } else if (pipe2(ends, O_CLOEXEC) != 0) {
        return NoMemoryFile(errno, "Cannot create a pipe");
    } else if (!StartExpansion(expansion, in, ends[1], threads, onBlock, sums, expanded)) {
        close(ends[0]);
        close(ends[1]);
        ends[0] = -1;
        if (Status status = ExpandIntoMemory(in, threads, onBlock, sums, expanded, ends[0]); !status.Ok())
            return status;
    }
    // The copy may stop early (a write to outFd failed): it closes the
    // reading end however it ends, so that the expansion's next write into
    // the pipe fails and it stops too instead of waiting for a reader that
    // is gone.
    Status copied;
    try {
        copied = CopyHelpTextStream(ends[0], outFd);
    } catch (const std::bad_alloc&) {
        copied = OutOfMemory();  // the expansion is stopped and joined below all the same
    }
    expansion.Join();
    return UnpackOutcome(expanded, copied);
}

Status UnpackMemory(const std::vector<uint8_t>& packed, std::string& text, const UnpackSettings& settings) {
    return ThroughMemoryFiles(
        packed.data(), packed.size(), "Cannot hold the compressed file in memory",
        [&settings](int in, int out) { return UnpackDescriptors(in, out, settings); }, text);
}

}  // namespace

Status UnpackText(int inFd, int outFd, const UnpackSettings& settings) {
    PipeSignalHeld pipeSignal;
    try {
        return pipeSignal.Took(UnpackDescriptors(inFd, outFd, settings));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

Status UnpackText(const std::vector<uint8_t>& packed, std::string& text, const UnpackSettings& settings) {
    try {
        return UnpackMemory(packed, text, settings);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

}  // namespace tome
