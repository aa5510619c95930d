// UnpackSoundBlocks: the unpack of a damaged file that keeps what is sound.
// The reader expands the blocks in order (checked against their sums when
// the file has them) into a pipe that stands for the indexed help file: a
// sound block as it is, a damaged block of the index as zeros of its size,
// a damaged block of the text not at all. TOMEUN's text copy reads the pipe
// on a thread of its own and turns it into the text, so the sound parts come
// out byte for byte as an unpack of the whole file gives them, and nothing
// but a few blocks is held.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "api/descriptor_work.h"
#include "api/public_damage.h"
#include "io/descriptor_io.h"
#include "phases/copy_text.h"
#include "reader/damage_survey.h"
#include "reader/help_file.h"

namespace tome {

namespace {

Status NoMemory(int error) {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, error,
                      "Cannot hold the indexed file in memory");
}

// The indexed help file of the sound blocks, written to fd in block order.
// Returns the errno of the first failed write, or 0. After a failed write
// the blocks are still gone through, unwritten, so that every block's
// progress and damage is told (on the calling thread, block by block)
// however the output fares.
int WriteSoundBlocks(HelpFile& file, int fd, const UnpackSettings& settings, const DamageSink& onDamage) {
    const uint32_t count = file.header.blockCount;
    std::vector<uint8_t> zeros;
    int firstError = 0;
    auto put = [&](const uint8_t* data, size_t size) {
        if (firstError == 0) firstError = WriteAll(fd, data, size);
    };
    for (uint32_t block = 0; block < count; ++block) {
        if (!file.blockCached[block]) PrefetchHelpBlocks(file, block, block + PrefetchBlocks - 1);
        const std::vector<uint8_t>* bytes = nullptr;
        Status result = ExpandHelpBlock(file, block, bytes);
        if (settings.progress) settings.progress(block + 1, count);
        if (result.Ok()) {
            put(bytes->data(), bytes->size());
            continue;
        }
        const BlockDamage damage = DescribeBlock(file, block, std::move(result));
        if (onDamage) onDamage(PublicDamage(damage));
        if (damage.start < file.textOffset) {
            zeros.assign(std::min(damage.end, file.textOffset) - damage.start, 0);
            put(zeros.data(), zeros.size());
        }
    }
    return firstError;
}

// The copy's failure in the caller's terms: one of its input is the index
// not leading to a text.
Status CopyOutcome(Status copied) {
    if (!copied.Ok() && copied.file != FileRole::Output)
        return MakeStatus(StatusCode::BadIndex, FileRole::Input, 0, "The index does not lead to a text");
    return copied;
}

// Without a thread for the copy: the indexed file goes into a memory file
// first, then through the copy.
Status SalvageThroughMemory(HelpFile& file, int outFd, const UnpackSettings& settings,
                            const DamageSink& onDamage) {
    MemoryFile indexed;
    if (indexed.handle < 0) return NoMemory(errno);
    if (int error = WriteSoundBlocks(file, indexed.handle, settings, onDamage)) return NoMemory(error);
    if (lseek(indexed.handle, 0, SEEK_SET) != 0) return NoMemory(errno);
    const int reading = fcntl(indexed.handle, F_DUPFD_CLOEXEC, 0);
    if (reading < 0) return NoMemory(errno);
    return CopyOutcome(CopyHelpTextStream(reading, outFd));  // closes reading
}

Status Salvage(int inFd, int outFd, const UnpackSettings& settings, const DamageSink& onDamage,
               PipeSignalHeld& pipeSignal) {
    struct stat info {};
    if (fstat(inFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return MakeStatus(StatusCode::InvalidArgument, FileRole::Input, 0,
                          "Keeping the sound blocks needs a file that can be read at offsets");
    }
    HelpFile file;
    // The format record must be sound: it says where the text starts. On a
    // descriptor of its own: the reader reads at offsets, so the caller's
    // position is not moved.
    const int handle = fcntl(inFd, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, errno);
    Status status = OpenHelpFileDescriptor(file, handle, false);
    if (!status.Ok()) return status;
    (void)ReadWholeIndex(file);  // names the chapters of a damaged block when the index is sound

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return NoMemoryFile(errno, "Cannot create a pipe");
    // The copy closes the reading end however it ends, so that a write into
    // the pipe after an early stop fails (EPIPE) instead of waiting.
    // The copy runs on a thread of the pool, which takes no signals: a
    // reader of outFd that is gone gives it EPIPE, not the signal.
    Status copied;
    BorrowedThreads copy;
    size_t lent = 0;
    try {
        lent = copy.Borrow(1, [&copied, readEnd = ends[0], outFd](unsigned) {
            try {
                copied = CopyHelpTextStream(readEnd, outFd);
            } catch (const std::bad_alloc&) {
                copied = OutOfMemory();
            }
        });
    } catch (const std::exception&) {  // no memory for the part
    }
    if (lent == 0) {  // no thread could be had
        close(ends[0]);
        close(ends[1]);
        return SalvageThroughMemory(file, outFd, settings, onDamage);
    }
    int writeError = 0;
    try {
        writeError = WriteSoundBlocks(file, ends[1], settings, onDamage);
    } catch (...) {  // the heap, or the caller's own callbacks: the copy is stopped and joined first
        close(ends[1]);
        copy.Join();
        throw;
    }
    close(ends[1]);
    copy.Join();
    // A write into the pipe that failed because the copy had stopped raised
    // SIGPIPE on this thread: it is taken back, and the copy's outcome told.
    if (writeError == EPIPE) pipeSignal.Took(MakeStatus(StatusCode::WriteFailed, FileRole::None, EPIPE));
    if (!copied.Ok()) return CopyOutcome(copied);
    if (writeError != 0) return NoMemory(writeError);
    return {};
}

}  // namespace

Status UnpackSoundBlocks(int inFd, int outFd, const UnpackSettings& settings, const DamageSink& onDamage) {
    PipeSignalHeld pipeSignal;
    try {
        return pipeSignal.Took(Salvage(inFd, outFd, settings, onDamage, pipeSignal));
    } catch (const std::bad_alloc&) {
        return MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM, "Out of memory");
    }
}

}  // namespace tome
