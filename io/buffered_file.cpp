// The buffered file unit on POSIX descriptors: opening, the read buffer with
// its line and block readers and read-side seek, the write buffer with its
// flush, position and seek, and closing. Nothing here allocates.
#include "io/buffered_file.h"

#include "io/descriptor_io.h"
#include "io/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tome {

namespace {

// Record offset of the buffer's first byte: bufIndex counts from the start of
// the record, so bufIndex - BufFirst is an index into buffer[].
constexpr uint16_t BufFirst = BufHeaderSize;
constexpr uint16_t BufMinRecordSize = BufHeaderSize + 1;

// The default delimiter pair that BufOpen copies into every record.
constexpr uint8_t DefaultDelim1 = 13;
constexpr uint8_t DefaultDelim2 = 10;

constexpr uint8_t CharEndOfText = 26;

// The operating system's code for the failure just seen.
int16_t LastError() {
    return BufErrorCode(errno);
}

// The offset of the 16-bit halves as lseek takes it. From the start of the
// file the 32 bits are an unsigned offset; from the current position or the
// end they are signed, so that a move can go backwards.
off_t SeekOffset(uint8_t origin, uint16_t low, uint16_t high) {
    uint32_t offset = (static_cast<uint32_t>(high) << 16) | low;
    if (origin == BufFromStart) return static_cast<off_t>(offset);
    return static_cast<off_t>(static_cast<int32_t>(offset));
}

int SeekWhence(uint8_t origin) {
    switch (origin) {
        case BufFromStart:
            return SEEK_SET;
        case BufFromCurrent:
            return SEEK_CUR;
        case BufFromEnd:
            return SEEK_END;
        default:
            return -1;
    }
}

void ResetRecord(BufferedFile& file) {
    file.recSize = 0;
    file.handle = -1;
    file.bufIndex = BufFirst;
    file.bufCount = 0;
    file.bufLeft = 0;
    file.eofSeen = 0;
    file.mode = 0;
    file.reservedWord = 0;
    file.delim1 = DefaultDelim1;
    file.delim2 = DefaultDelim2;
    file.bufStart = 0;
    file.readAhead = nullptr;
}

}  // namespace

BufferedFile::~BufferedFile() {
    if (handle >= 0) close(handle);
}

namespace {

// The open flags of a mode, or -1 for a mode that names no access.
int OpenFlags(uint8_t mode) {
    if (mode & 4) return O_WRONLY | O_CREAT | O_TRUNC;
    // Bit 32 asks that others be denied writing; POSIX has no such request.
    switch (mode & 3) {
        case 0:
            return O_RDONLY;
        case 1:
            return O_WRONLY;
        case 2:
            return O_RDWR;
        default:
            return -1;
    }
}

// Sets the record afresh; false for a size or mode that cannot be.
bool SetUpRecord(BufferedFile& file, uint8_t mode, uint16_t size) {
    // A record that is still open would lose its descriptor; it is closed as
    // the destructor would close it, without writing pending bytes.
    if (file.handle >= 0) close(file.handle);
    ResetRecord(file);
    // The buffer is inline and holds at most BufMaxBufferSize bytes; a record
    // needs at least one byte of buffer.
    if (size < BufMinRecordSize || size > BufRecordSize || OpenFlags(mode) < 0) return false;
    file.recSize = size;
    file.mode = mode & 115;
    if (mode & 4) file.bufLeft = file.BufferSize();
    return true;
}

}  // namespace

int16_t BufOpen(const std::string& name, uint8_t mode, BufferedFile& file, uint16_t size) {
    if (!SetUpRecord(file, mode, size)) return EINVAL;
    const int flags = OpenFlags(mode);
    const int handle = RetryOnInterrupt([&] { return open(name.c_str(), flags | O_CLOEXEC, 0666); });
    if (handle < 0) return LastError();
    file.handle = handle;
    return BufOk;
}

int16_t BufOpenHandle(int handle, uint8_t mode, BufferedFile& file, uint16_t size) {
    if (!SetUpRecord(file, mode, size)) {
        if (handle >= 0) close(handle);
        return EINVAL;
    }
    file.handle = handle;
    return BufOk;
}

// Reading keeps (bufIndex - 22) + bufLeft = bufCount, the buffer holding the
// file's bytes from bufStart on, and the handle at bufStart + bufCount.
int16_t BufFill(BufferedFile& file) {
    if (file.eofSeen) return BufEndOfFile;
    if (file.readAhead != nullptr) return FillFromReadAhead(file);
    off_t position = lseek(file.handle, 0, SEEK_CUR);
    // A pipe has no position, but its bytes come in order: this buffer-full
    // starts where the last one ended. And a pipe gives what its writer has
    // written so far, so a short read is no end of file there: the buffer is
    // filled until it is full or the writer is gone.
    const bool stream = position < 0 && errno == ESPIPE;
    if (stream) position = static_cast<off_t>(file.bufStart) + file.bufCount;
    if (position < 0) return LastError();
    // bufStart is a 32-bit field; beyond 4 GiB it keeps the low 32 bits.
    file.bufStart = static_cast<uint32_t>(position);
    file.eofSeen = 0;
    file.bufIndex = BufFirst;
    size_t got = 0;
    const int error = stream ? ReadUpTo(file.handle, file.buffer, file.BufferSize(), got)
                             : ReadSome(file.handle, file.buffer, file.BufferSize(), got);
    if (error != 0) {
        // The buffer holds nothing usable; an empty one keeps the invariant.
        file.bufCount = file.bufLeft = 0;
        return BufErrorCode(error);
    }
    file.bufCount = file.bufLeft = static_cast<uint16_t>(got);
    if (file.bufCount < file.BufferSize()) file.eofSeen = 1;
    return BufOk;
}

int16_t BufGetByte(BufferedFile& file, uint8_t& byte) {
    if (file.bufLeft == 0) {
        if (file.eofSeen) return BufEndOfFile;
        int16_t result = BufFill(file);
        if (result != BufOk) return result;
        if (file.bufCount == 0) return BufEndOfFile;
    }
    byte = file.buffer[file.bufIndex - BufFirst];
    ++file.bufIndex;
    --file.bufLeft;
    return BufOk;
}

// Only right after a BufGetByte that delivered a byte, which is then still in
// the buffer even when that get refilled it.
void BufUngetByte(BufferedFile& file) {
    --file.bufIndex;
    ++file.bufLeft;
}

// A line ends at delim1, and a delim2 right after it is taken with it; a
// delim2 alone is an ordinary character. At most maximum characters are
// gathered: a longer line comes in pieces, and a line of exactly maximum
// characters is followed by an empty one, since its delimiters are left for
// the next call. At the end of the file one character 26 that ends the
// gathered text is dropped, and an empty result is end of file.
//
// The buffer is searched for delim1 and whole runs are copied; the buffer is
// refilled exactly where taking byte after byte with BufGetByte would refill
// it: only when a byte is wanted and none is left.
int16_t BufReadLine(BufferedFile& file, std::string& line, int16_t maximum) {
    line.clear();
    // One allocation at most over the life of the caller's string.
    if (maximum > 0) line.reserve(static_cast<size_t>(maximum));
    const size_t room = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    int16_t result = BufOk;
    while (line.size() < room) {
        if (file.bufLeft == 0) {
            if (file.eofSeen) {
                result = BufEndOfFile;
                break;
            }
            result = BufFill(file);
            if (result != BufOk) break;
            if (file.bufCount == 0) {
                result = BufEndOfFile;
                break;
            }
        }
        const uint8_t* const next = file.buffer + (file.bufIndex - BufFirst);
        const size_t wanted = room - line.size();
        const size_t span = file.bufLeft < wanted ? file.bufLeft : wanted;
        const auto* const end = static_cast<const uint8_t*>(std::memchr(next, file.delim1, span));
        const size_t run = end != nullptr ? static_cast<size_t>(end - next) : span;
        line.append(reinterpret_cast<const char*>(next), run);
        file.bufIndex = static_cast<uint16_t>(file.bufIndex + run);
        file.bufLeft = static_cast<uint16_t>(file.bufLeft - run);
        if (end == nullptr) continue;
        // Past delim1; a delim2 that follows, even after a refill, belongs to it.
        ++file.bufIndex;
        --file.bufLeft;
        uint8_t byte = 0;
        result = BufGetByte(file, byte);
        if (result != BufOk) break;
        if (byte != file.delim2) BufUngetByte(file);
        return BufOk;
    }
    if (result != BufEndOfFile) return result;
    if (line.empty()) return BufEndOfFile;
    if (static_cast<uint8_t>(line.back()) == CharEndOfText) {
        line.pop_back();
        if (line.empty()) return BufEndOfFile;
    }
    return BufOk;
}

// Bytes come as they are. Whatever stops the run after at least one byte,
// the call succeeds with got < count; an empty run reports what stopped it.
int16_t BufReadBlock(BufferedFile& file, uint8_t* data, uint16_t& got, int16_t count) {
    int n = 0;
    int16_t result = BufOk;
    while (n < count) {
        if (file.bufLeft == 0) {
            // BufGetByte's refill, then whole runs are copied from the buffer.
            uint8_t byte;
            result = BufGetByte(file, byte);
            if (result != BufOk) break;
            data[n++] = byte;
            continue;
        }
        uint16_t take = file.bufLeft;
        if (take > count - n) take = static_cast<uint16_t>(count - n);
        std::memcpy(data + n, file.buffer + (file.bufIndex - BufFirst), take);
        file.bufIndex += take;
        file.bufLeft -= take;
        n += take;
    }
    got = static_cast<uint16_t>(n);
    return n > 0 ? BufOk : result;
}

// A target inside the current buffer-full (bufStart up to bufStart +
// bufCount, taken as an offset from the start of the file) only moves
// bufIndex; anything else forgets the buffer and the end of file and moves
// the handle.
int16_t BufSeekRead(BufferedFile& file, uint8_t origin, uint16_t low, uint16_t high) {
    uint32_t target = (static_cast<uint32_t>(high) << 16) | low;
    uint32_t d = target - file.bufStart;
    if (d <= file.bufCount) {
        file.bufIndex = static_cast<uint16_t>(BufFirst + d);
        file.bufLeft = static_cast<uint16_t>(file.bufCount - d);
        return BufOk;
    }
    // The descriptor stands where the record's next fill would read.
    if (int16_t result = DetachReadAhead(file); result != BufOk) return result;
    file.bufIndex = BufFirst;
    file.bufCount = 0;
    file.bufLeft = 0;
    file.eofSeen = 0;
    int whence = SeekWhence(origin);
    if (whence < 0) return EINVAL;
    // lseek gives the new position itself, so no separate query is needed.
    off_t position = lseek(file.handle, SeekOffset(origin, low, high), whence);
    if (position < 0) return LastError();
    file.bufStart = static_cast<uint32_t>(position);
    return BufOk;
}

// Writing keeps (bufIndex - 22) + bufLeft = the buffer size; the bytes from
// 22 up to bufIndex belong at the handle's current position.
int16_t BufPutByte(BufferedFile& file, uint8_t byte) {
    if (file.bufLeft == 0) {
        int16_t result = BufFlush(file);
        if (result != BufOk) return result;
    }
    file.buffer[file.bufIndex - BufFirst] = byte;
    ++file.bufIndex;
    --file.bufLeft;
    return BufOk;
}

int16_t BufErrorCode(int error) {
    if (error <= 0 || error == BufShortWrite || error > INT16_MAX) return EIO;
    return static_cast<int16_t>(error);
}

// One write call: a write that takes fewer bytes than asked is not followed
// by another, as past a file size limit or on a full disk a further write
// would only fail; it is reported as a short write.
int16_t BufWriteDirect(int handle, const uint8_t* data, size_t count) {
    size_t written = 0;
    if (int error = WriteSome(handle, data, count, written)) return BufErrorCode(error);
    return written < count ? BufShortWrite : BufOk;
}

// A failed write leaves the record as it was, the bytes still pending.
int16_t BufFlush(BufferedFile& file) {
    uint16_t pending = file.bufIndex - BufFirst;
    if (pending > 0) {
        int16_t result = BufWriteDirect(file.handle, file.buffer, pending);
        if (result != BufOk) return result;
    }
    file.bufIndex = BufFirst;
    file.bufLeft = file.BufferSize();
    return BufOk;
}

// A run smaller than the free room is copied. One that fills or exceeds it
// empties the buffer first; then a run of at least the buffer size goes to
// the handle in one write, so bytes always reach the file in call order.
int16_t BufWrite(BufferedFile& file, const uint8_t* data, uint16_t count, uint8_t flag) {
    if (count >= file.bufLeft) {
        int16_t result = BufFlush(file);
        if (result != BufOk) return result;
        if (count >= file.bufLeft) {
            result = BufWriteDirect(file.handle, data, count);
            if (result != BufOk) return result;
            count = 0;
        }
    }
    if (count > 0) {
        std::memcpy(file.buffer + (file.bufIndex - BufFirst), data, count);
        file.bufIndex += count;
        file.bufLeft -= count;
    }
    if (flag == 1) {
        int16_t result = BufPutByte(file, file.delim1);
        if (result != BufOk) return result;
        if (file.delim2 != 0) {
            result = BufPutByte(file, file.delim2);
            if (result != BufOk) return result;
        }
    }
    return BufOk;
}

// The position of the next byte that BufWrite puts: the handle's position
// plus the pending bytes. A position past 32 bits cannot be given in the two
// halves, so it is refused rather than cut.
int16_t BufFilePos(BufferedFile& file, uint16_t& low, uint16_t& high) {
    off_t position = lseek(file.handle, 0, SEEK_CUR);
    if (position < 0) return LastError();
    uint64_t logical = static_cast<uint64_t>(position) + (file.bufIndex - BufFirst);
    if (logical > UINT32_MAX) return EOVERFLOW;
    low = static_cast<uint16_t>(logical & 0xffff);
    high = static_cast<uint16_t>(logical >> 16);
    return BufOk;
}

// For records opened for writing: the flush writes whatever is pending.
// bufStart is left alone.
int16_t BufSeek(BufferedFile& file, uint8_t origin, uint16_t low, uint16_t high) {
    int16_t result = BufFlush(file);
    if (result != BufOk) return result;
    int whence = SeekWhence(origin);
    if (whence < 0) return EINVAL;
    if (lseek(file.handle, SeekOffset(origin, low, high), whence) < 0) return LastError();
    return BufOk;
}

// The record is closed whatever the result; a failed flush is reported over
// the close's own result.
int16_t BufClose(BufferedFile& file) {
    int16_t flushResult = BufOk;
    if (file.mode == 1 && file.bufIndex != BufFirst) flushResult = BufFlush(file);
    int handle = file.handle;
    file.handle = -1;
    file.readAhead = nullptr;
    // Linux releases the descriptor even when close reports EINTR, so close
    // is never repeated: a repeat could close a descriptor opened meanwhile.
    int closed = close(handle);
    if (flushResult != BufOk) return flushResult;
    if (closed < 0 && errno != EINTR) return LastError();
    return BufOk;
}

}  // namespace tome
