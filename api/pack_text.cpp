// Packing in the caller's process: the same phases as TOMEPK on the
// caller's descriptors, streamed. The text is read twice from its start,
// once for the chapter index and once for the lines behind it, as the
// compression asks for them; so no intermediate file is made, and the bytes
// are exactly the program's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "api/descriptor_work.h"
#include "codec/codec.h"
#include "format/checksum_trailer.h"
#include "format/container_format.h"
#include "io/buffered_file.h"
#include "io/descriptor_io.h"
#include "phases/compress_file.h"
#include "phases/indexed_stream.h"
#include "phases/indexing.h"
#include "reader/damage_survey.h"
#include "reader/help_file.h"

namespace tome {

namespace {

// An output that the compressed file goes into as it is made: an empty
// regular file at its start, open for writing without O_APPEND (the table is
// rewritten over its placeholders) and for reading too when the checksums
// read it back, and not the input itself (read again while the output is
// written). Its failures are then the output's. Any other output gets the
// file copied from a memory spool.
bool WritesInPlace(int outFd, int inFd, bool readBack) {
    struct stat output, input;
    if (fstat(outFd, &output) != 0 || !S_ISREG(output.st_mode) || output.st_size != 0) return false;
    if (fstat(inFd, &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return false;
    const int flags = fcntl(outFd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    const int access = flags & O_ACCMODE;
    if (access == O_RDONLY || (readBack && access != O_RDWR)) return false;
    return lseek(outFd, 0, SEEK_CUR) == 0;
}

// A text that cannot be read twice (a pipe, a terminal) is read once into a
// spool. It stops as soon as the text cannot fit: every byte of a text is
// stored except a line feed right after a carriage return and one final
// character 26, so bytes - pairs - 1 is a floor of what the indexed file
// would hold, and an endless text is refused (TooLarge on the Input) once
// that floor passes sizeLimit, the spool no larger than the file would be.
Status SpoolText(int fd, const MemoryFile& spool, uint64_t sizeLimit) {
    if (spool.handle < 0) return NoMemoryFile(errno);
    std::vector<uint8_t> piece(1 << 16);
    uint64_t total = 0, pairs = 0;  // bytes, and line feeds that follow a carriage return
    bool afterCr = false;
    for (;;) {
        size_t got = 0;
        if (int error = ReadUpTo(fd, piece.data(), piece.size(), got))
            return MakeStatus(StatusCode::ReadFailed, FileRole::Input, error);
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            pairs += afterCr && piece[i] == 10;
            afterCr = piece[i] == 13;
        }
        total += got;
        if (total - pairs > sizeLimit + 1) return MakeStatus(StatusCode::TooLarge, FileRole::Input);
        if (int error = WriteAll(spool.handle, piece.data(), got))
            return Intermediate(MakeStatus(StatusCode::WriteFailed, FileRole::None, error), {spool.handle});
    }
    if (lseek(spool.handle, 0, SEEK_SET) != 0) return NoMemoryFile(errno);
    return {};
}

// A buffered record for reading on a new descriptor of fd, moved to its start.
Status OpenTextRecord(int fd, BufferedFile& record) {
    if (lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE)
        return MakeStatus(StatusCode::ReadFailed, FileRole::Input, errno);
    const int handle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, errno);
    if (int16_t code = BufOpenHandle(handle, BufModeRead, record, BufRecordSize); code != BufOk)
        return MakeStatus(StatusCode::OpenFailed, FileRole::Input, code);
    return {};
}

// The sums of the file as written, taken by the full check of it: the
// trailer vouches only for a file that reads back whole.
Status ChecksumTrailerOf(int packedFd, std::vector<uint8_t>& trailer) {
    HelpFile written;
    const int handle = fcntl(packedFd, F_DUPFD_CLOEXEC, 0);
    Status status = handle < 0 ? MakeStatus(StatusCode::OpenFailed, FileRole::None, errno)
                               : Status(OpenHelpFileDescriptor(written, handle, "the packed file"));
    if (status.Ok()) status = MakeChecksumTrailer(written, trailer);
    if (!status.Ok()) {
        return MakeStatus(StatusCode::EncoderFault, FileRole::None, 0,
                          "The packed file does not read back: " + status.message);
    }
    return {};
}

CompressProgress PackProgress(const PackSettings& settings, uint64_t indexedSize) {
    CompressProgress progress;
    if (settings.progress) {
        // The block count follows from the indexed file's size.
        const uint64_t total = (indexedSize + settings.blockSize - 1) / settings.blockSize;
        progress.block = [&settings, total, done = uint64_t{0}]() mutable {
            settings.progress(done < total ? done++ : total, total);
        };
    }
    return progress;
}

// The index from the first pass, then the compression of the indexed file
// made on the fly from the second, into outFd or a spool copied to it.
// Memory: the chapter records, the compression's blocks in flight, and the
// spools only where a descriptor cannot do their job.
Status PackDescriptors(int inFd, int outFd, const PackSettings& settings) {
    if (settings.blockSize == 0 || settings.blockSize > MaxBlockSize)
        return MakeStatus(StatusCode::InvalidArgument, FileRole::None, 0, "Block size out of range");
    InputFromStart input(inFd);
    if (input.fd < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, input.error);
    MemoryFile textSpool;
    int text = input.fd;
    if (!input.seekable) {
        if (Status status = SpoolText(input.fd, textSpool, MaxIndexedSize(settings.blockSize)); !status.Ok())
            return status;
        text = textSpool.handle;
    } else {
        textSpool.Release();
    }

    BufferedFile firstPass;
    if (Status status = OpenTextRecord(text, firstPass); !status.Ok()) return status;
    CollectedIndex index;
    IndexTotals totals;
    if (Status status = CollectIndex(firstPass, MaxIndexedSize(settings.blockSize), index, totals);
        !status.Ok())
        return status;
    BufferedFile secondPass;
    if (Status status = OpenTextRecord(text, secondPass); !status.Ok()) return status;

    const bool inPlace = WritesInPlace(outFd, inFd, settings.checksum);
    MemoryFile packed;
    if (inPlace) {
        packed.Release();
    } else if (packed.handle < 0) {
        return NoMemoryFile(errno);
    }
    const int packedFd = inPlace ? outFd : packed.handle;
    const CompressProgress progress = PackProgress(settings, index.indexedSize);
    Status status = StreamIndexedFile(secondPass, index, [&](const BlockSource& source) {
        return CompressStream(source, static_cast<int64_t>(index.indexedSize), packedFd, settings.blockSize,
                              settings.threads, progress,
                              settings.best ? BlockParse::Best : BlockParse::Greedy);
    });
    input.PutBack();  // the text is read: inFd and outFd may share a position
    if (!status.Ok() && !inPlace && status.file == FileRole::Output) {
        status.file = FileRole::IndexFile;  // the spool's failure, not the caller's output's
        return Intermediate(status, {packed.handle});
    }
    if (!status.Ok()) return status;

    std::vector<uint8_t> trailer;
    if (settings.checksum) {
        if (Status summed = ChecksumTrailerOf(packedFd, trailer); !summed.Ok()) return summed;
    }
    if (!inPlace) {
        if (Status copied = CopyFromStart(packed.handle, outFd, FileRole::None); !copied.Ok()) return copied;
    }
    if (int error = WriteAll(outFd, trailer.data(), trailer.size()))
        return MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
    return {};
}

Status PackMemory(std::string_view text, std::vector<uint8_t>& packed, const PackSettings& settings) {
    return ThroughMemoryFiles(
        text.data(), text.size(), "Cannot hold the text in memory",
        [&settings](int in, int out) { return PackDescriptors(in, out, settings); }, packed);
}

}  // namespace

uint64_t MaxStoredTextSize(uint16_t blockSize) {
    return MaxIndexedSize(blockSize);
}

// The heap running dry is a status here like any other failure: a library
// does not end its caller.
Status MeasureText(int inFd, uint64_t& indexedSize) {
    indexedSize = 0;
    const InputFromStart input(inFd);
    if (input.fd < 0) return MakeStatus(StatusCode::OpenFailed, FileRole::Input, input.error);
    BufferedFile record;
    if (Status status = OpenTextRecord(input.fd, record); !status.Ok()) return status;
    return MeasureHelpText(record, indexedSize);
}

uint16_t BlockSizeFor(uint64_t indexedSize) {
    if (indexedSize <= MaxIndexedSize(DefaultBlockSize)) return DefaultBlockSize;
    for (int units = DefaultBlockSize / BlockUnit + 1; units <= MaxBlockUnits; ++units) {
        const auto size = static_cast<uint16_t>(units * BlockUnit);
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

}  // namespace tome
