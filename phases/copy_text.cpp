// Copy of the text of an indexed help file. The format record (27 bytes at
// offset 0, the layout of an index record) tells in its textOffset where the
// text begins; the index before it is skipped.
#include "phases/copy_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "format/container_format.h"
#include "format/help_format.h"
#include "io/buffered_file.h"

namespace tome {

namespace {

Status Failed(StatusCode code, FileRole file, int systemError = 0) {
    return MakeStatus(code, file, systemError);
}

// A stream cannot move, so the read position goes forward to target by
// reading past what lies before it; a target inside the buffer-full in hand
// is reached as BufSeekRead reaches it. A target past the end leaves the
// stream at its end, as a move past the end of a file would.
int16_t SkipStreamTo(BufferedFile& file, uint32_t target) {
    while (target - file.bufStart > file.bufCount) {
        file.bufIndex = static_cast<uint16_t>(BufHeaderSize + file.bufCount);
        file.bufLeft = 0;
        if (file.eofSeen) return BufOk;
        if (int16_t code = BufFill(file); code != BufOk) return code;
    }
    return BufSeekRead(file, BufFromStart, static_cast<uint16_t>(target), static_cast<uint16_t>(target >> 16));
}

// The copy on two open records, which it closes.
Status CopyRecords(BufferedFile& input, BufferedFile& output, bool stream) {
    // A file of 1 to 26 bytes fills only the front of the record; the rest
    // stays 0. Only textOffset is used, and its name is not compared.
    uint8_t formatRecord[RecordSize] = {};
    uint16_t got = 0;
    if (int16_t code = BufReadBlock(input, formatRecord, got, RecordSize); code != BufOk)
        return Failed(StatusCode::ReadFailed, FileRole::Input, code);
    uint32_t textOffset = LoadLe32(formatRecord + RecordTextOffsetAt);

    // The copy ends at the end of the file (-1); any other non-zero status of
    // the move or of a read is a failure and not the end of the text.
    int16_t status = stream ? SkipStreamTo(input, textOffset)
                            : BufSeekRead(input, BufFromStart, static_cast<uint16_t>(textOffset),
                                          static_cast<uint16_t>(textOffset >> 16));
    std::string line;
    while (status == BufOk) {
        status = BufReadLine(input, line, MaxLineLength);
        if (status != BufOk) break;
        if (int16_t code = BufWrite(output, reinterpret_cast<const uint8_t*>(line.data()),
                                    static_cast<uint16_t>(line.size()), 1);
            code != BufOk) {
            return Failed(StatusCode::WriteFailed, FileRole::Output, code);
        }
    }
    if (status != BufEndOfFile) return Failed(StatusCode::ReadFailed, FileRole::Input, status);

    // The close writes the last buffer-full; the input's close only gives back
    // its descriptor.
    if (int16_t code = BufClose(output); code != BufOk) return Failed(StatusCode::WriteFailed, FileRole::Output, code);
    BufClose(input);
    return {};
}

}  // namespace

Status CopyHelpText(const std::string& indexedName, const std::string& outName, int64_t expectedSize) {
    // Both records hold a 978-byte buffer inline; they live for the copy.
    BufferedFile input;
    BufferedFile output;
    if (int16_t code = BufOpen(indexedName, BufModeRead, input, BufRecordSize); code != BufOk)
        return Failed(StatusCode::OpenFailed, FileRole::Input, code);
    if (expectedSize >= 0) {
        struct stat info;
        if (fstat(input.handle, &info) != 0) return Failed(StatusCode::ReadFailed, FileRole::Input, errno);
        if (info.st_size != expectedSize) return Failed(StatusCode::ReadFailed, FileRole::Input);
    }
    if (int16_t code = BufOpen(outName, BufModeCreate, output, BufRecordSize); code != BufOk)
        return Failed(StatusCode::OpenFailed, FileRole::Output, code);
    return CopyRecords(input, output, false);
}

Status CopyHelpTextStream(int inFd, int outFd) {
    BufferedFile input;
    BufferedFile output;
    if (int16_t code = BufOpenHandle(inFd, BufModeRead, input, BufRecordSize); code != BufOk)
        return Failed(StatusCode::ReadFailed, FileRole::Input, code);
    const int outHandle = fcntl(outFd, F_DUPFD_CLOEXEC, 0);
    if (outHandle < 0) return Failed(StatusCode::WriteFailed, FileRole::Output, errno);
    // A record for writing over the caller's descriptor: nothing truncated.
    if (int16_t code = BufOpenHandle(outHandle, BufModeCreate, output, BufRecordSize); code != BufOk)
        return Failed(StatusCode::WriteFailed, FileRole::Output, code);
    return CopyRecords(input, output, true);
}

}  // namespace tome
