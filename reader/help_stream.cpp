// The bounded read of a compressed help file from a stream: the front, the
// block table, then the blocks up to the end that the table and the last
// length word give.
#include "reader/help_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/container_format.h"
#include "io/descriptor_io.h"

namespace tome {

namespace {

// The stream from its start: position counts the bytes taken so far; front
// keeps the magic, the header and the table, which decide how far to go.
struct StreamTaker {
    StreamTaker(int from, const std::function<bool(const uint8_t*, size_t)>& sink)
        : fd(from), onBytes(sink) {}
    int fd;
    const std::function<bool(const uint8_t*, size_t)>& onBytes;
    uint64_t position = 0;
    std::vector<uint8_t> front;  // bytes [0, front.size()) while they are kept
    bool keepFront = true;
    bool ended = false;    // the stream ended
    bool stopped = false;  // onBytes said stop
    int readError = 0;

    // Takes bytes until position reaches upTo or the stream ends.
    bool TakeUpTo(uint64_t upTo) {
        uint8_t piece[1 << 16];
        while (position < upTo && !ended && !stopped && readError == 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(upTo - position, sizeof piece));
            size_t got = 0;
            if (int error = ReadSome(fd, piece, want, got)) {
                readError = error;
                break;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            if (keepFront) front.insert(front.end(), piece, piece + got);
            position += static_cast<uint64_t>(got);
            if (!onBytes(piece, got)) stopped = true;
        }
        return position == upTo;
    }

    // Reads the rest of the stream, counting it.
    uint64_t CountRest() {
        uint8_t piece[1 << 16];
        uint64_t counted = 0;
        for (;;) {
            size_t got = 0;
            readError = ReadSome(fd, piece, sizeof piece, got);
            if (got == 0) return counted;
            counted += got;
        }
    }
};

}  // namespace

Status ReadHelpStream(int fd, const std::function<bool(const uint8_t*, size_t)>& onBytes,
                      uint64_t& trailingBytes) {
    trailingBytes = 0;
    StreamTaker taker(fd, onBytes);
    auto outcome = [&]() -> Status {
        if (taker.readError != 0) {
            return MakeStatus(StatusCode::ReadFailed, FileRole::Input, taker.readError);
        }
        return {};
    };
    // The magic first: a stream that is no compressed help file stops here.
    if (!taker.TakeUpTo(TableOffset)) return outcome();
    if (std::memcmp(taker.front.data(), ContainerMagic.data(), MagicSize) != 0) return outcome();
    const CompressedHeader header = LoadHeader(taker.front.data() + MagicSize);
    if (CheckHeader(header, HeaderCheck::Strict) != HeaderFault::None) return outcome();

    const uint64_t tableEnd = TableOffset + uint64_t{TableEntrySize} * header.blockCount;
    if (!taker.TakeUpTo(tableEnd)) return outcome();
    taker.keepFront = false;
    // The table as the reader checks it: entry 0 right after the table, each
    // further one a length word and at most 65535 bytes after the one
    // before. The first bad entry ends the read once the blocks before it
    // are in (the reader looks for their length words first).
    uint64_t previous = 0;
    for (uint32_t i = 0; i < header.blockCount; ++i) {
        const uint64_t entry = LoadLe32(&taker.front[TableOffset + TableEntrySize * i]);
        const bool bad =
            i == 0 ? entry != tableEnd
                   : entry < previous + LengthWordSize || entry - previous - LengthWordSize > UINT16_MAX;
        if (bad) {
            if (i > 0) taker.TakeUpTo(previous + LengthWordSize);
            return outcome();
        }
        previous = entry;
    }
    // Up to the last block's length word, which gives where the file ends.
    if (!taker.TakeUpTo(previous)) return outcome();
    taker.keepFront = true;
    taker.front.clear();
    if (!taker.TakeUpTo(previous + LengthWordSize)) return outcome();
    const uint64_t end = previous + LengthWordSize + LoadLe16(taker.front.data());
    taker.keepFront = false;
    if (!taker.TakeUpTo(end) || taker.stopped) return outcome();
    trailingBytes = taker.CountRest();
    return outcome();
}

}  // namespace tome
