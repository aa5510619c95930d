// UnpackSoundBlocks: the unpack of a damaged file that keeps what is sound.
// The reader expands the blocks in order (checked against their sums when
// the file has them) into a memory file that stands for the indexed help
// file: a sound block as it is, a damaged block of the index as zeros of its
// size, a damaged block of the text not at all. TOMEUN's text copy then
// turns it into the text, so the sound parts come out byte for byte as an
// unpack of the whole file gives them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "api/public_damage.h"
#include "io/write_all.h"
#include "phases/copy_text.h"
#include "reader/damage_survey.h"
#include "reader/help_file.h"

namespace tome {

namespace {

Status NoMemory(int error) {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, error,
                      "Cannot hold the indexed file in memory");
}

Status Salvage(int inFd, int outFd, const UnpackSettings& settings, const DamageSink& onDamage) {
    struct stat info {};
    if (fstat(inFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return MakeStatus(StatusCode::InvalidArgument, FileRole::Input, 0,
                          "Keeping the sound blocks needs a file that can be read at offsets");
    }
    HelpFile file;
    // The format record must be sound: it says where the text starts.
    // On a descriptor of its own: the reader reads at offsets, so the
    // caller's position is not moved.
    const int handle = fcntl(inFd, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, errno);
    Status status = OpenHelpFileDescriptor(file, handle, "the input", false);
    if (!status.Ok()) return status;
    (void)ReadWholeIndex(file);  // names the chapters of a damaged block when the index is sound

    const int indexed = memfd_create("tome-sound", MFD_CLOEXEC);
    if (indexed < 0) return NoMemory(errno);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{indexed};

    const uint32_t count = file.header.blockCount;
    std::vector<uint8_t> zeros;
    for (uint32_t block = 0; block < count; ++block) {
        if (!file.blockCached[block]) PrefetchHelpBlocks(file, block, block + PrefetchBlocks - 1);
        const std::vector<uint8_t>* bytes = nullptr;
        HelpResult result = ExpandHelpBlock(file, block, bytes);
        if (settings.progress) settings.progress(block + 1, count);
        if (result.Ok()) {
            if (int error = WriteAll(indexed, bytes->data(), bytes->size())) return NoMemory(error);
            continue;
        }
        const BlockDamage damage = DescribeBlock(file, block, std::move(result));
        if (onDamage) onDamage(PublicDamage(damage));
        if (damage.start < file.textOffset) {
            zeros.assign(std::min(damage.end, file.textOffset) - damage.start, 0);
            if (int error = WriteAll(indexed, zeros.data(), zeros.size())) return NoMemory(error);
        }
    }
    if (lseek(indexed, 0, SEEK_SET) != 0) return NoMemory(errno);
    const int reading = dup(indexed);
    if (reading < 0) return NoMemory(errno);
    status = CopyHelpTextStream(reading, outFd);  // closes reading
    if (!status.Ok() && status.file != FileRole::Output) {
        return MakeStatus(StatusCode::BadIndex, FileRole::Input, 0, "The index does not lead to a text");
    }
    return status;
}

}  // namespace

Status UnpackSoundBlocks(int inFd, int outFd, const UnpackSettings& settings, const DamageSink& onDamage) {
    try {
        return Salvage(inFd, outFd, settings, onDamage);
    } catch (const std::bad_alloc&) {
        return MakeStatus(StatusCode::OutOfMemory, FileRole::None, ENOMEM, "Out of memory");
    }
}

}  // namespace tome
