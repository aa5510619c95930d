// Buffered access to a file descriptor: a caller-owned record with an inline
// buffer, text lines split at a pair of delimiter bytes, raw byte runs and
// positions. The unit never allocates; every operation returns a result code:
// the io layer's 0-or-errno (io/descriptor_io.h) with the two codes below
// that no errno value takes.
#pragma once

#include <cstdint>
#include <string>

namespace tome {

struct ReadAhead;  // io/read_ahead.h

// Result codes of every operation of the unit.
constexpr int16_t BufOk = 0;
constexpr int16_t BufEndOfFile = -1;
constexpr int16_t BufShortWrite = 241;  // a write took fewer bytes than asked
// Any other value is the errno reported by the operating system.

// The result code of a failure with errno value error: the value itself, or
// EIO for one that would read as success, the end of the file or a short
// write, or that does not fit.
int16_t BufErrorCode(int error);

// The record is a 22-byte header followed by the buffer; bufIndex counts
// from the start of the record, so the buffer's first byte is at index 22.
constexpr uint16_t BufHeaderSize = 22;
// Both programs give every record 1000 bytes: a buffer of 978 bytes.
constexpr uint16_t BufRecordSize = 1000;
constexpr uint16_t BufMaxBufferSize = BufRecordSize - BufHeaderSize;

// BufOpen modes: bit 4 creates or truncates for writing; otherwise the two
// low bits choose read (0), write (1) or read and write (2). Bit 32 (a
// sharing request) has no meaning here and is ignored.
constexpr uint8_t BufModeRead = 0;
constexpr uint8_t BufModeCreate = 5;

// Origins of BufSeek and BufSeekRead.
constexpr uint8_t BufFromStart = 0;
constexpr uint8_t BufFromCurrent = 1;
constexpr uint8_t BufFromEnd = 2;

struct BufferedFile {
    uint16_t recSize = 0;              // bytes of the whole record, header included
    int handle = -1;                   // the file descriptor
    uint16_t bufIndex = 0;             // record offset of the next byte to take or fill
    uint16_t bufCount = 0;             // reading: bytes that the last fill placed
    uint16_t bufLeft = 0;              // reading: bytes not yet taken; writing: free room
    uint16_t eofSeen = 0;              // 1 once a fill got fewer bytes than the buffer size
    uint8_t mode = 0;                  // open mode AND 115: 0 reading, 1 writing
    uint8_t reservedByte = 0;          // not used
    uint16_t reservedWord = 0;         // set to 0 by BufOpen, not used
    uint8_t delim1 = 13;               // first line delimiter
    uint8_t delim2 = 10;               // second line delimiter; 0 means none
    uint32_t bufStart = 0;             // reading: file offset of the buffer's first byte
    uint8_t buffer[BufMaxBufferSize];  // buffer[i] is record byte 22 + i
    ReadAhead* readAhead = nullptr;    // reading: fills served from larger reads; see io/read_ahead.h

    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();  // closes a still-open descriptor without flushing

    uint16_t BufferSize() const { return recSize - BufHeaderSize; }
};

// Opens (mode without bit 4) or creates (bit 4) the named file and sets every
// field of the record afresh. size is the whole record, 23..BufRecordSize;
// any other size gives EINVAL and opens nothing. A descriptor the record
// still holds is closed first, without flushing.
int16_t BufOpen(const std::string& name, uint8_t mode, BufferedFile& file, uint16_t size);
// The same on a descriptor that the caller opened (for an intermediate file
// it holds, say): the record takes handle over, also when it fails (EINVAL
// for a bad size or mode, and then handle is closed). Nothing is created or
// truncated; bit 4 of mode only makes it a record for writing.
int16_t BufOpenHandle(int handle, uint8_t mode, BufferedFile& file, uint16_t size);

// Reading.
int16_t BufFill(BufferedFile& file);
int16_t BufGetByte(BufferedFile& file, uint8_t& byte);
void BufUngetByte(BufferedFile& file);
// Reads one line of at most maximum characters into line (delimiters are not
// stored). Results: 0, -1 at end of file, or an errno.
int16_t BufReadLine(BufferedFile& file, std::string& line, int16_t maximum);
// Reads up to count bytes as they are; got receives how many were stored.
int16_t BufReadBlock(BufferedFile& file, uint8_t* data, uint16_t& got, int16_t count);
// Moves the read position; inside the current buffer-full without a system call.
int16_t BufSeekRead(BufferedFile& file, uint8_t origin, uint16_t low, uint16_t high);

// Writing.
int16_t BufPutByte(BufferedFile& file, uint8_t byte);
int16_t BufFlush(BufferedFile& file);
// Writes count bytes, then delim1 and delim2 when flag is 1.
int16_t BufWrite(BufferedFile& file, const uint8_t* data, uint16_t count, uint8_t flag);
// One write of count bytes straight to handle, as a flush makes it: BufOk,
// the errno of a failed write, or BufShortWrite when it took fewer bytes.
int16_t BufWriteDirect(int handle, const uint8_t* data, size_t count);
// Whether BufWrite of count bytes (flag 0) writes to the descriptor.
inline bool BufWriteReachesFile(const BufferedFile& file, uint16_t count) {
    return count >= file.bufLeft;
}
// The logical write position as its low and high 16-bit halves; EOVERFLOW
// when it does not fit in 32 bits.
int16_t BufFilePos(BufferedFile& file, uint16_t& low, uint16_t& high);
int16_t BufSeek(BufferedFile& file, uint8_t origin, uint16_t low, uint16_t high);

// Flushes a record opened for writing, then closes the descriptor.
int16_t BufClose(BufferedFile& file);

}  // namespace tome
