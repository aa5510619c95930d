// The indexing phase: one pass over the plain help text that writes the text
// file and the chapter records, then the copy of the text file behind the
// records and the format record over record 0.
#include "indexer/indexing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/runtime_files.h"

namespace tome {

namespace {

constexpr char TextWriteError[] = "Error writing to .HLC";
constexpr char IndexWriteError[] = "Error writing to .HLX";
constexpr int32_t CopyEverything = INT32_MAX;
constexpr uint32_t MaxLineCount = UINT16_MAX;

void PutLittleEndian(uint8_t* at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

void WriteRecord(BufferedFile& indexFile, const IndexRecord& record) {
    uint8_t bytes[RecordSize];
    SerializeRecord(record, bytes);
    if (BufWrite(indexFile, bytes, RecordSize, 0) != BufOk) FatalError(IndexWriteError);
}

struct CopyOutcome {
    int16_t code = BufOk;
    bool readFailed = false;  // the code came from BufFill, and the bell line is out
};

// CopyBuffered's loop. The phase must tell a failed read of the text file
// (already reported by the bell line) from a failed write of the indexed help
// file (reported by the phase), so the loop says where its code came from.
CopyOutcome CopyBufferedFrom(BufferedFile& source, BufferedFile& destination, int32_t limit) {
    CopyOutcome outcome;
    outcome.code = BufFlush(destination);  // bytes already buffered go first
    int32_t remaining = limit;
    for (;;) {
        if (remaining <= 0 || outcome.code != BufOk) return outcome;
        while (source.bufLeft == 0) {
            if (source.eofSeen != 0) {
                outcome.code = BufEndOfFile;
                return outcome;
            }
            outcome.code = BufFill(source);
            if (outcome.code != BufOk) {
                WriteScreenLine("\a\a\aDisk error ready buffer during copy!" +
                                std::to_string(static_cast<uint16_t>(outcome.code)));
                outcome.readFailed = true;
                return outcome;
            }
        }
        // remaining > 0 and n <= the buffer size, so neither line overflows.
        int32_t n = source.bufLeft;
        remaining -= n;
        if (remaining < 0) {
            n += remaining;
            remaining = 0;
        }
        const uint8_t* from = source.buffer + (source.bufIndex - BufHeaderSize);
        ssize_t written;
        do {
            written = write(destination.handle, from, static_cast<size_t>(n));
        } while (written < 0 && errno == EINTR);
        if (written < 0) {
            // Keep the code apart from success, end of file and a short write.
            int error = errno;
            bool usable = error > 0 && error <= INT16_MAX && error != BufShortWrite;
            outcome.code = static_cast<int16_t>(usable ? error : EIO);
            return outcome;
        }
        if (written < n) {
            outcome.code = BufShortWrite;
            return outcome;
        }
        source.bufLeft = static_cast<uint16_t>(source.bufLeft - n);
        source.bufIndex = static_cast<uint16_t>(source.bufIndex + n);
    }
}

}  // namespace

void SerializeRecord(const IndexRecord& record, uint8_t (&bytes)[RecordSize]) {
    bytes[0] = record.nameLength;
    std::memcpy(bytes + 1, record.name, RecordNameMax);
    PutLittleEndian(bytes + 1 + RecordNameMax, static_cast<uint32_t>(record.textOffset), 4);
    PutLittleEndian(bytes + 1 + RecordNameMax + 4, record.lineCount, 2);
}

IndexRecord ParseRecord(const uint8_t* bytes) {
    IndexRecord record;
    record.nameLength = bytes[0];
    std::memcpy(record.name, bytes + 1, RecordNameMax);
    record.textOffset = static_cast<int32_t>(GetLittleEndian(bytes + 1 + RecordNameMax, 4));
    record.lineCount = static_cast<uint16_t>(GetLittleEndian(bytes + 1 + RecordNameMax + 4, 2));
    return record;
}

void SetRecordName(IndexRecord& record, std::string_view name) {
    size_t length = std::min(name.size(), RecordNameMax);
    record.nameLength = static_cast<uint8_t>(length);
    std::memcpy(record.name, name.data(), length);
}

bool IsChapterHeading(std::string_view line) {
    return !line.empty() && line[0] == FormFeed;
}

std::string_view ChapterName(std::string_view line) {
    std::string_view rest = line.substr(1);
    rest = rest.substr(0, rest.find(' '));
    return rest.substr(0, RecordNameMax);
}

int16_t CopyBuffered(BufferedFile& source, BufferedFile& destination, int32_t limit) {
    return CopyBufferedFrom(source, destination, limit).code;
}

// One record lives in memory for the whole phase and is reused: a heading
// writes out the record of the chapter before it (the first heading writes
// the preamble's, which becomes record 0 and is overwritten at the end), then
// sets the name and the offset of its own chapter. Setting a name changes
// only the length byte and the name's characters, so a shorter name leaves
// the tail of a longer earlier one in the field; stored files carry those
// bytes, and the compressed output depends on them.
//
// Invariants at the top of the loop: the record describes the chapter being
// read, lineCounter counts its lines so far (heading included), and
// chapterNumber is the number of records written plus one.
void IndexHelpText(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                   const std::string& textFileName, int32_t& originalSize) {
    IndexRecord record;
    SetRecordName(record, "");
    record.textOffset = -1;
    uint32_t lineCounter = 0;  // saturated into lineCount when stored
    uint32_t chapterNumber = 1;
    std::string line;

    for (;;) {
        int16_t code = BufReadLine(input, line, MaxLineLength);
        if (code == BufEndOfFile) break;
        if (code != BufOk) FatalError("Error reading input file");
        if (IsChapterHeading(line)) {
            record.lineCount = static_cast<uint16_t>(std::min(lineCounter, MaxLineCount));
            WriteRecord(indexFile, record);
            WriteScreen("Chapter " + std::to_string(chapterNumber) + "\r");
            FlushScreen();
            SetRecordName(record, ChapterName(line));
            uint16_t low = 0, high = 0;
            if (BufFilePos(textFile, low, high) != BufOk) FatalError(TextWriteError);
            record.textOffset = static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | low);
            lineCounter = 0;
            ++chapterNumber;
        }
        if (lineCounter < UINT32_MAX) ++lineCounter;
        line.push_back('\r');
        if (BufWrite(textFile, reinterpret_cast<const uint8_t*>(line.data()),
                     static_cast<uint16_t>(line.size()), 0) != BufOk) {
            FatalError(TextWriteError);
        }
        // A line of L characters counts L + 3: its carriage return, plus the
        // line end of two bytes that the plain text had.
        originalSize = static_cast<int32_t>(static_cast<uint32_t>(originalSize) + line.size() + 2);
    }

    record.lineCount = static_cast<uint16_t>(std::min(lineCounter, MaxLineCount));
    WriteRecord(indexFile, record);

    // The text file's last bytes reach the disk on this close.
    if (BufClose(textFile) != BufOk) FatalError(TextWriteError);
    if (BufOpen(textFileName, BufModeRead, textFile, BufRecordSize) != BufOk) {
        FatalError("Error opening " + textFileName);
    }
    CopyOutcome copy = CopyBufferedFrom(textFile, indexFile, CopyEverything);
    if (copy.readFailed) std::_Exit(ExitFailure);  // the bell line was the message
    if (copy.code != BufOk && copy.code != BufEndOfFile) FatalError(IndexWriteError);

    if (BufSeek(indexFile, BufFromStart, 0, 0) != BufOk) FatalError(IndexWriteError);
    // The text begins right after the index: 27 bytes per record. Formed in
    // 32 bits, so an index of any length is described correctly.
    SetRecordName(record, FormatName);
    record.textOffset = static_cast<int32_t>(static_cast<uint32_t>(RecordSize) * chapterNumber);
    WriteRecord(indexFile, record);  // lands over record 0 when the file is closed

    BufClose(input);  // read-only: a failed close loses nothing
    if (BufClose(textFile) != BufOk) FatalError(TextWriteError);
    if (BufClose(indexFile) != BufOk) FatalError(IndexWriteError);
}

}  // namespace tome
