// The read-ahead's fills: one large read serves many buffer-fulls, and the
// position of each is counted instead of asked for.
#include "io/read_ahead.h"

#include "io/descriptor_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tome {

namespace {

int16_t ErrorCode() {
    return BufErrorCode(errno);
}

// Reads until at least wanted bytes are held or a read stops the reading.
// A regular file's read gives fewer bytes than asked only at the end or at
// a failure, and the next read then finds that end (0) or that failure, so
// reading on until one of them comes keeps what a read of wanted bytes
// would have given.
void ReadUntilHeld(int handle, ReadAhead& ahead, size_t wanted) {
    if (ahead.end - ahead.begin >= wanted || ahead.stopped) return;
    if (ahead.begin > 0) {  // keep the bytes held at the front of the area
        std::memmove(ahead.data.data(), ahead.data.data() + ahead.begin, ahead.end - ahead.begin);
        ahead.end -= ahead.begin;
        ahead.begin = 0;
    }
    while (ahead.end < wanted && !ahead.stopped) {
        size_t got = 0;
        if (int error = ReadSome(handle, ahead.data.data() + ahead.end, ahead.data.size() - ahead.end, got)) {
            ahead.stopped = true;
            ahead.error = BufErrorCode(error);
        } else if (got == 0) {
            ahead.stopped = true;
        } else {
            ahead.end += got;
        }
    }
}

}  // namespace

int16_t AttachReadAhead(BufferedFile& file, ReadAhead& ahead) {
    off_t position = lseek(file.handle, 0, SEEK_CUR);
    ahead.stream = position < 0 && errno == ESPIPE;
    if (ahead.stream) position = static_cast<off_t>(file.bufStart) + file.bufCount;
    if (position < 0) return ErrorCode();
    if (ahead.data.size() < ReadAheadSize) ahead.data.resize(ReadAheadSize);
    ahead.begin = ahead.end = 0;
    ahead.position = static_cast<uint64_t>(position);
    ahead.stopped = false;
    ahead.error = BufOk;
    file.readAhead = &ahead;
    return BufOk;
}

// What BufFill does, from the bytes held: the buffer-full starts where the
// last one ended; a fill of fewer bytes than the buffer size marks the end.
// A regular file's fill gets the bytes before a failure (a read returns
// those first) and the failure itself once none are left; a stream's fill
// that meets a failure before it is whole fails, as the record's own loop of
// reads does.
int16_t FillFromReadAhead(BufferedFile& file) {
    ReadAhead& ahead = *file.readAhead;
    const size_t size = file.BufferSize();
    ReadUntilHeld(file.handle, ahead, size);
    file.bufStart = static_cast<uint32_t>(ahead.position);  // the low 32 bits, as BufFill keeps them
    file.bufIndex = BufHeaderSize;
    file.eofSeen = 0;
    const size_t held = ahead.end - ahead.begin;
    if (held < size && ahead.error != BufOk && (held == 0 || ahead.stream)) {
        ahead.begin = ahead.end;
        ahead.position += held;
        file.bufCount = file.bufLeft = 0;
        return ahead.error;
    }
    const size_t n = held < size ? held : size;
    std::memcpy(file.buffer, ahead.data.data() + ahead.begin, n);
    ahead.begin += n;
    ahead.position += n;
    file.bufCount = file.bufLeft = static_cast<uint16_t>(n);
    if (n < size) file.eofSeen = 1;
    return BufOk;
}

int16_t DetachReadAhead(BufferedFile& file) {
    if (file.readAhead == nullptr) return BufOk;
    ReadAhead& ahead = *file.readAhead;
    file.readAhead = nullptr;
    const size_t held = ahead.end - ahead.begin;
    ahead.begin = ahead.end = 0;
    if (ahead.stream || held == 0) return BufOk;
    if (lseek(file.handle, -static_cast<off_t>(held), SEEK_CUR) < 0) return ErrorCode();
    return BufOk;
}

}  // namespace tome
