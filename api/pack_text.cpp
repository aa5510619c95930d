// Packing and unpacking in the caller's process: the same phases as TOMEPK
// and TOMEUN, with their intermediate files held in anonymous memory files
// (memfd), so nothing is written beside the caller's files and the bytes are
// exactly the programs' bytes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <system_error>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "api/public_damage.h"
#include "format/checksum_trailer.h"
#include "format/container_format.h"
#include "io/buffered_file.h"
#include "io/write_all.h"
#include "phases/block_pipeline.h"
#include "phases/compress_file.h"
#include "phases/copy_text.h"
#include "phases/expand_container.h"
#include "phases/indexing.h"
#include "reader/damage_survey.h"
#include "reader/help_file.h"

namespace tome {

namespace {

// An anonymous in-memory file; owns its descriptor. The phases open files by
// name, and /proc/self/fd/N names it.
struct MemoryFile {
    int handle = memfd_create("tome", MFD_CLOEXEC);
    MemoryFile() = default;
    ~MemoryFile() {
        if (handle >= 0) close(handle);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string Name() const { return "/proc/self/fd/" + std::to_string(handle); }
    void Release() {
        if (handle >= 0) close(handle);
        handle = -1;
    }
};

std::string DescriptorName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

Status OutOfMemory() {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM, "Out of memory");
}

// A memory file (or the pipe) that could not be had, named by its cause:
// out of memory only when that is what the system said.
Status NoMemoryFile(int error = errno, const char* what = "Cannot create a memory file") {
    const StatusCode code = error == ENOMEM  ? StatusCode::OutOfMemory
                            : error == EFBIG ? StatusCode::WriteFailed
                                             : StatusCode::OpenFailed;
    std::string message = what;
    if (error == EFBIG)
        return MakeStatus(code, FileRole::None, error, message + ": it passes the file-size limit");
    if (error > 0) message += std::string(": ") + std::strerror(error);
    return MakeStatus(code, FileRole::None, error, message);
}

// A write into a pipe whose reader has gone raises SIGPIPE, which ends the
// process by default; a library call must not end its caller. For the span
// of a call the signal is blocked on the calling thread, so such a write
// fails with EPIPE; when the call failed so, the signal that write raised is
// taken back before the mask is restored. Any other SIGPIPE (one pending
// before the call, or one sent by another process) stays pending and is
// delivered as the mask is restored.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        sigset_t pending;
        pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    // The call's outcome: a write that failed with EPIPE raised the signal.
    Status Took(Status status) {
        sigset_t pending;
        if (status.systemError == EPIPE && !pendingBefore && sigpending(&pending) == 0 &&
            sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec now {};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        return status;
    }

  private:
    sigset_t pipeSignal;
    sigset_t before;
    bool pendingBefore = false;
};

// Hands what fd holds, from its start, to onPiece in pieces.
template <typename Sink>
Status ForEachPiece(int fd, Sink&& onPiece) {
    uint8_t piece[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, piece, sizeof piece, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return MakeStatus(StatusCode::OutOfMemory, FileRole::None, errno);
        if (got == 0) return {};
        if (Status status = onPiece(piece, static_cast<size_t>(got)); !status.Ok()) return status;
        at += got;
    }
}

Status CopyOut(int fd, int outFd) {
    return ForEachPiece(fd, [&](const uint8_t* data, size_t count) {
        if (int error = WriteAll(outFd, data, count))
            return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
        return Status{};
    });
}

Status ReadAll(int fd, std::vector<uint8_t>& bytes) {
    bytes.clear();
    return ForEachPiece(fd, [&](const uint8_t* data, size_t count) {
        bytes.insert(bytes.end(), data, data + count);
        return Status{};
    });
}

// Memory files count against the file-size limit (ulimit -f) like any
// other file: a write stops at the limit and the next fails, whatever memory
// is left. One of them at the limit is that failure.
bool AtFileSizeLimit(std::initializer_list<int> handles) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    for (int handle : handles) {
        struct stat info;
        if (handle >= 0 && fstat(handle, &info) == 0 && static_cast<rlim_t>(info.st_size) >= limit.rlim_cur)
            return true;
    }
    return false;
}

// Intermediate files are the library's own: a failure on them is the
// memory running out, whatever the call said, unless the file-size limit
// stopped them (handles: the memory files in use).
Status Intermediate(Status status, std::initializer_list<int> handles = {}) {
    if (status.Ok() || status.file == FileRole::Input || status.file == FileRole::Output) return status;
    if (status.code == StatusCode::TooLarge || status.code == StatusCode::EncoderFault) return status;
    if (status.code == StatusCode::OutOfMemory) return OutOfMemory();
    if (status.systemError == EFBIG || AtFileSizeLimit(handles)) {
        return MakeStatus(StatusCode::WriteFailed, FileRole::None, EFBIG,
                          "Cannot hold the intermediate files: they pass the file-size limit");
    }
    std::string why = status.systemError > 0 ? std::strerror(status.systemError) : "memory ran out";
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, status.systemError,
                      "Cannot hold the intermediate files in memory: " + why);
}

// True when fd is an empty regular file, at its start, that opens again for
// writing (a new output file): the packed file then goes straight into it,
// taking no memory of its own, and its failures are the output's. Any other
// output gets the packed file copied from a memory file, as a table written
// last needs an output that can move.
bool EmptyFileToWrite(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    if (lseek(fd, 0, SEEK_CUR) != 0) return false;
    const int again = open(DescriptorName(fd).c_str(), O_WRONLY | O_CLOEXEC);
    if (again < 0) return false;
    close(again);
    return true;
}

Status PackDescriptors(int inFd, int outFd, const PackSettings& settings) {
    if (settings.blockSize == 0 || settings.blockSize > 15 * 1024)
        return MakeStatus(StatusCode::InvalidArgument, FileRole::None, 0, "Block size out of range");
    MemoryFile text, indexed, packed;
    if (text.handle < 0 || indexed.handle < 0 || packed.handle < 0) return NoMemoryFile();

    BufferedFile input, textFile, indexFile;
    if (int16_t code = BufOpen(DescriptorName(inFd), BufModeRead, input, BufRecordSize); code != BufOk)
        return MakeStatus(StatusCode::OpenFailed, FileRole::Input, code);
    if (BufOpen(text.Name(), BufModeCreate, textFile, BufRecordSize) != BufOk ||
        BufOpen(indexed.Name(), BufModeCreate, indexFile, BufRecordSize) != BufOk) {
        return NoMemoryFile();
    }
    // The limit bounds the memory files too: an endless input stops once its
    // text would pass what a compressed help file can hold.
    IndexTotals totals;
    // The text memory file gives its pages back as they are copied behind
    // the index, so the text is never held twice.
    Status status = IndexHelpText(input, textFile, indexFile, text.Name(), MaxIndexedSize(settings.blockSize),
                                  totals, {}, text.handle);
    if (!status.Ok()) return Intermediate(status, {text.handle, indexed.handle});
    text.Release();  // copied into the indexed file: its memory goes back now
    CompressProgress progress;
    if (settings.progress) {
        // The block count follows from the indexed file's size.
        const uint64_t total = (totals.indexedSize + settings.blockSize - 1) / settings.blockSize;
        progress.block = [&settings, total, done = uint64_t{0}]() mutable {
            settings.progress(done < total ? done++ : total, total);
        };
    }
    // An empty regular file to write is written in place; anything else
    // gets the bytes copied from a memory file.
    const bool direct = EmptyFileToWrite(outFd);
    const std::string packedName = direct ? DescriptorName(outFd) : packed.Name();
    status = CompressFile(indexed.Name(), packedName, settings.blockSize, settings.threads, progress,
                          static_cast<int64_t>(totals.indexedSize),
                          settings.best ? BlockParse::Best : BlockParse::Greedy);
    if (!status.Ok()) return Intermediate(status, {indexed.handle, packed.handle});
    indexed.Release();
    std::vector<uint8_t> trailer;
    if (settings.checksum) {
        // The sums of the file as written, taken by the full check of it:
        // the trailer vouches only for a file that reads back whole.
        HelpFile written;
        status = OpenHelpFile(written, packedName);
        if (status.Ok()) status = MakeChecksumTrailer(written, trailer);
        if (!status.Ok()) {
            return MakeStatus(StatusCode::EncoderFault, FileRole::None, 0,
                              "The packed file does not read back: " + status.message);
        }
    }
    if (direct) {
        // Written through a descriptor of its own: the caller's stands after the bytes, as after a copy.
        if (lseek(outFd, 0, SEEK_END) < 0)
            return MakeStatus(StatusCode::WriteFailed, FileRole::Output, errno);
    } else {
        status = CopyOut(packed.handle, outFd);
        if (!status.Ok()) return status;
    }
    if (trailer.empty()) return {};
    if (int error = WriteAll(outFd, trailer.data(), trailer.size()))
        return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
    return {};
}

Status PackMemory(std::string_view text, std::vector<uint8_t>& packed, const PackSettings& settings) {
    MemoryFile in, out;
    if (in.handle < 0 || out.handle < 0) return NoMemoryFile();
    if (int error = WriteAll(in.handle, text.data(), text.size()))
        return NoMemoryFile(error, "Cannot hold the text in memory");
    Status status = PackDescriptors(in.handle, out.handle, settings);
    if (!status.Ok()) return status;
    return ReadAll(out.handle, packed);
}

// The expansion writes the indexed help file into a pipe on a thread of the
// pool while the text copy reads it on the calling thread and writes the text
// to outFd: nothing but a few blocks and buffers is held, whatever the
// file's size. The copy reads past the index instead of moving over it, and
// its line rules are TOMEUN's, byte for byte. When no thread can be had, the
// indexed file goes into a memory file first.
Status UnpackDescriptors(int inFd, int outFd, const UnpackSettings& settings) {
    // Opened afresh by name, as the file is read from its start.
    const int in = open(DescriptorName(inFd).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } inCloser{in};
    const unsigned threads = settings.threads;  // 0: as many as the block count pays for
    // The block count is in the header, when the input can be read at an offset.
    uint8_t front[MagicSize + HeaderSize];
    const uint64_t total =
        pread(in, front, sizeof front, 0) == sizeof front ? LoadHeader(front + MagicSize).blockCount : 0;
    // A file's checksums, when it has them and can be read at offsets: each
    // block is checked before it is expanded, the whole once it is written.
    HelpFile summed;
    ExpandChecks checks;
    std::vector<uint64_t> expandedSums;  // per block, set by the thread that expands it
    struct stat info {};
    if (fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
        // A header that its own sums show to be damaged stops the unpack;
        // other faults are the expansion's to find.
        const Status opened = OpenHelpFile(summed, DescriptorName(in), false);
        if (opened.code == StatusCode::BadChecksum) return opened;
    }
    if (summed.hasSums) {
        checks.checkBlock = [&summed](uint32_t block, uint16_t length, const uint8_t* bytes) {
            return block < summed.sums.blockSums.size() &&
                   BlockChecksum(length, bytes) == summed.sums.blockSums[block];
        };
        expandedSums.assign(summed.header.blockCount, 0);
        checks.onExpanded = [&expandedSums](uint32_t block, const uint8_t* bytes, size_t count) {
            if (block < expandedSums.size()) expandedSums[block] = ChecksumOf(bytes, count);
        };
    }
    const ExpandChecks* verify = summed.hasSums ? &checks : nullptr;
    ProgressFn onBlock;
    if (settings.progress) {
        onBlock = [&settings, total, done = uint64_t{0}](uint32_t blocks) mutable {
            for (; blocks > 0; --blocks)
                settings.progress(++done, total);  // callers see every block, as from a serial loop
        };
    }

    // A file of a few blocks, or one whose expansion cannot have a thread,
    // expands into a memory file first: a small file is expanded before a
    // thread would have started, and holds little. The text of the sound
    // blocks before a damaged one is copied all the same, as through the
    // pipe, and the damage is told after it.
    Status expanded;
    int ends[2] = {-1, -1};
    // Every block matched its own sum; the whole is compared once the last
    // one is written.
    auto wholeSumFails = [&] { return verify && TextChecksum(expandedSums) != summed.sums.textSum; };
    const Status wholeSumFailed = MakeStatus(StatusCode::BadChecksum, FileRole::Input, 0,
                                             "The expanded file does not match its checksum");
    auto expandIntoMemory = [&]() -> Status {
        MemoryFile indexed;
        if (indexed.handle < 0) return NoMemoryFile();
        expanded = ExpandContainer(in, indexed.handle, threads, onBlock, nullptr, verify);
        if (!expanded.Ok() && expanded.file != FileRole::Input)
            return Intermediate(expanded, {indexed.handle});
        if (expanded.Ok() && wholeSumFails()) return wholeSumFailed;
        if (lseek(indexed.handle, 0, SEEK_SET) != 0) return NoMemoryFile();
        ends[0] = fcntl(indexed.handle, F_DUPFD_CLOEXEC, 0);
        if (ends[0] < 0) return NoMemoryFile();
        return {};
    };
    const bool small = threads == AutoThreads && total > 0 &&
                       ThreadsForBlocks(HardwareThreads(), total, DecodeBlocksPerThread) == 1;
    BorrowedThreads expansion;
    if (small) {
        if (Status status = expandIntoMemory(); !status.Ok()) return status;
    } else if (pipe2(ends, O_CLOEXEC) != 0) {
        return NoMemoryFile(errno, "Cannot create a pipe");
    } else {
        // On a thread of the pool. Should the copy stop early, a write into
        // the pipe fails with EPIPE: the thread blocks every signal, so the
        // signal stays pending on it, never reaching the program.
        const size_t lent = expansion.Borrow(1, [&](unsigned) {
            // No exception leaves this thread: the heap running dry is the
            // expansion's status.
            try {
                expanded = ExpandContainer(in, ends[1], threads, onBlock, nullptr, verify);
                if (expanded.Ok() && wholeSumFails()) expanded = wholeSumFailed;
            } catch (const std::bad_alloc&) {
                expanded = OutOfMemory();
            }
            close(ends[1]);
        });
        if (lent == 0) {  // no thread could be had, or no memory for one
            close(ends[0]);
            close(ends[1]);
            if (Status status = expandIntoMemory(); !status.Ok()) return status;
        }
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

    // A damaged container comes first, as when it is expanded before the copy.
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

Status UnpackMemory(const std::vector<uint8_t>& packed, std::string& text, const UnpackSettings& settings) {
    MemoryFile in, out;
    if (in.handle < 0 || out.handle < 0) return NoMemoryFile();
    if (int error = WriteAll(in.handle, packed.data(), packed.size()))
        return NoMemoryFile(error, "Cannot hold the compressed file in memory");
    Status status = UnpackDescriptors(in.handle, out.handle, settings);
    if (!status.Ok()) return status;
    std::vector<uint8_t> bytes;
    status = ReadAll(out.handle, bytes);
    text.assign(bytes.begin(), bytes.end());
    return status;
}

}  // namespace

uint64_t MaxStoredTextSize(uint16_t blockSize) {
    return MaxIndexedSize(blockSize);
}

// The heap running dry is a status here like any other failure: a library
// does not end its caller.
Status MeasureText(int inFd, uint64_t& indexedSize) {
    indexedSize = 0;
    BufferedFile input;
    if (int16_t code = BufOpen(DescriptorName(inFd), BufModeRead, input, BufRecordSize); code != BufOk)
        return MakeStatus(StatusCode::OpenFailed, FileRole::Input, code);
    return MeasureHelpText(input, indexedSize);
}

uint16_t BlockSizeFor(uint64_t indexedSize) {
    const uint16_t Default = PackSettings{}.blockSize;
    if (indexedSize <= MaxIndexedSize(Default)) return Default;
    for (uint16_t units = Default / 1024 + 1; units <= 15; ++units) {
        const uint16_t size = static_cast<uint16_t>(units * 1024);
        if (indexedSize <= MaxIndexedSize(size)) return size;
    }
    return 0;
}

Status PackText(int inFd, int outFd, const PackSettings& settings) {
    PipeSignalHeld pipeSignal;
    try {
        return pipeSignal.Took(PackDescriptors(inFd, outFd, settings));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

Status PackText(std::string_view text, std::vector<uint8_t>& packed, const PackSettings& settings) {
    try {
        return PackMemory(text, packed, settings);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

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
