// The indexing phase: one pass over the plain help text that writes the text
// file and the chapter records, then the copy of the text file behind the
// records and the format record over record 0.
#include "phases/indexing.h"

#include "io/descriptor_io.h"
#include "io/read_ahead.h"
#include "phases/text_gather.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tome {

namespace {

constexpr uint32_t MaxLineCount = UINT16_MAX;

bool WriteRecord(BufferedFile& indexFile, const IndexRecord& record) {
    uint8_t bytes[RecordSize];
    SerializeRecord(record, bytes);
    return BufWrite(indexFile, bytes, RecordSize, 0) == BufOk;
}

Status Failed(StatusCode code, FileRole file, int systemError = 0) {
    return MakeStatus(code, file, systemError);
}

// What the phase's copy ended with, and whether it came from a read of the
// text file or a write of the indexed help file.
struct CopyOutcome {
    int16_t code = BufOk;
    bool readFailed = false;
};

// The phase's copy of the whole text file behind the records, in pieces of
// 256 KB read straight from the reopened text file's descriptor, past its
// buffered record (which stays empty).
// Nothing is shown on the screen while it runs, so the size of the pieces
// changes only the number of system calls (about 50 instead of 28,000 for
// 13 MB); a write that fails stops it with the same code, and what reached the
// indexed file before is what a file size limit or a full disk lets through.
CopyOutcome CopyWholeTextFile(BufferedFile& textFile, BufferedFile& indexFile, int release) {
    CopyOutcome outcome;
    outcome.code = BufFlush(indexFile);  // the records' last bytes go first
    if (outcome.code != BufOk) return outcome;
    constexpr size_t Piece = 256 * 1024;
    std::vector<uint8_t> piece(Piece);
    off_t copied = 0;  // bytes of the text file copied and given back
    for (;;) {
        size_t got = 0;
        if (int error = ReadSome(textFile.handle, piece.data(), piece.size(), got)) {
            outcome.code = BufErrorCode(error);
            outcome.readFailed = true;
            return outcome;
        }
        if (got == 0) return outcome;
        outcome.code = BufWriteDirect(indexFile.handle, piece.data(), got);
        if (outcome.code != BufOk) return outcome;
        if (release >= 0) {
            fallocate(release, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, copied, static_cast<off_t>(got));
            copied += static_cast<off_t>(got);
        }
    }
}

}  // namespace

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
//
// The size limit is checked before each line goes out: the finished file
// will hold a record per chapter so far (the format record included) and
// every text byte so far, so once those pass the limit no later line can
// bring the file back under it. An endless input thus stops after at most
// sizeLimit bytes of text file.
void StartIndex(IndexState& state) {
    state = IndexState{};
    SetRecordName(state.record, "");
    state.record.textOffset = -1;
}

bool PassesLimit(const IndexState& state, bool heading, size_t lineSize, uint64_t sizeLimit) {
    const uint64_t records = state.chapterNumber + (heading ? 1u : 0u);
    return uint64_t{RecordSize} * records + state.textWritten + lineSize + 1 > sizeLimit;
}

void EndChapter(IndexState& state) {
    state.record.lineCount = static_cast<uint16_t>(std::min(state.lineCounter, MaxLineCount));
}

void StartChapter(IndexState& state, std::string_view heading, uint64_t position) {
    SetRecordName(state.record, ChapterName(heading));
    state.record.textOffset = static_cast<int32_t>(static_cast<uint32_t>(position));
    state.lineCounter = 0;
    ++state.chapterNumber;
}

void CountLine(IndexState& state, size_t storedSize, IndexTotals& totals) {
    if (state.lineCounter < UINT32_MAX) ++state.lineCounter;
    state.textWritten += storedSize;
    // A line of L characters counts L + 3: its carriage return, plus the
    // line end of two bytes that the plain text had. 64 bits: a text of
    // lone carriage returns passes 2 GiB long before the format's limit.
    totals.originalSize += static_cast<int64_t>(storedSize) + 2;
}

// The text begins right after the index: 27 bytes per record. Formed in 32
// bits, so an index of any length is described correctly. The record keeps
// the last chapter's line count and the tail of its name.
void MakeFormatRecord(IndexState& state) {
    SetRecordName(state.record, FormatName);
    state.record.textOffset = static_cast<int32_t>(static_cast<uint32_t>(RecordSize) * state.chapterNumber);
}

uint64_t IndexedSize(const IndexState& state) {
    return uint64_t{RecordSize} * state.chapterNumber + state.textWritten;
}

namespace {

// The line loop: the input's lines to the text file (gathered, see
// phases/text_gather.h) and the chapter records to the index file, up to
// the text file's close. The gathered lines go out before every read of the
// input, before every write of the index, before any failure is told and at
// the end, so the files see the writes in the order of the record-by-record
// loop and a failing write is told at its line. A chapter's offset is the
// count of text bytes so far, which is what the text file's position would
// say.
Status IndexLines(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile, uint64_t sizeLimit,
                  IndexState& state, IndexTotals& totals, const ChapterProgress& onChapter) {
    StartIndex(state);
    std::string line;

    // Where the text file's first line goes; a failure of the question is
    // told where the first heading would have asked it.
    uint16_t startLow = 0, startHigh = 0;
    const bool startKnown = BufFilePos(textFile, startLow, startHigh) == BufOk;
    const uint64_t textStart = static_cast<uint64_t>(startHigh) << 16 | startLow;

    // The chapters whose progress the gather has let out and onChapter has
    // not been told yet: always a run, as headings are numbered in turn.
    uint32_t firstShown = 0, lastShown = 0;
    TextGather gather;
    StartTextGather(gather, textFile, [&](uint32_t chapter) {
        if (firstShown == 0) firstShown = chapter;
        lastShown = chapter;
    });
    bool gatherFailed = false;
    // Settles the gathered lines, then tells the progress that they let out;
    // false once a write of them has failed.
    auto settle = [&] {
        if (!gatherFailed && !SettleText(gather)) gatherFailed = true;
        if (firstShown != 0) {
            if (onChapter) onChapter(firstShown, lastShown);
            firstShown = 0;
        }
        return !gatherFailed;
    };
    // Any other failure comes after the text file's writes before it.
    auto fail = [&](StatusCode code, FileRole file, int systemError = 0) {
        if (!settle()) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
        return Failed(code, file, systemError);
    };
    // The record of the chapter that ends, after the lines before it.
    auto writeRecord = [&] {
        EndChapter(state);
        if (BufWriteReachesFile(indexFile, RecordSize) && !settle())
            return Failed(StatusCode::WriteFailed, FileRole::TextFile);
        if (!WriteRecord(indexFile, state.record)) return fail(StatusCode::WriteFailed, FileRole::IndexFile);
        return Status{};
    };

    ReadAhead ahead;
    ahead.beforeRead = [&] { settle(); };
    const ScopedReadAhead reading(input, ahead);

    for (;;) {
        int16_t code = BufReadLine(input, line, MaxLineLength);
        if (gatherFailed) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
        if (code == BufEndOfFile) break;
        if (code != BufOk) return fail(StatusCode::ReadFailed, FileRole::Input, code);
        const bool heading = IsChapterHeading(line);
        if (PassesLimit(state, heading, line.size(), sizeLimit))
            return fail(StatusCode::TooLarge, FileRole::Input);
        if (heading) {
            if (Status status = writeRecord(); !status.Ok()) return status;
            AddProgress(gather, state.chapterNumber);
            // The position as its two 16-bit halves: one past 32 bits has none.
            const uint64_t position = textStart + state.textWritten;
            if (!startKnown || position > UINT32_MAX)
                return fail(StatusCode::WriteFailed, FileRole::TextFile);
            StartChapter(state, line, position);
        }
        line.push_back('\r');
        GatherText(gather, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        if (gather.bytes.size() >= TextGatherSize && !settle())
            return Failed(StatusCode::WriteFailed, FileRole::TextFile);
        CountLine(state, line.size(), totals);
    }
    if (Status status = writeRecord(); !status.Ok()) return status;

    // The text file's last bytes go out where its close would write them.
    GatherClose(gather);
    if (!settle()) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
    // Its record holds no bytes: the close only closes.
    if (BufClose(textFile) != BufOk) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
    return {};
}

// The text file, opened again for reading, copied behind the records; then
// the format record over record 0 and the closes.
Status JoinIndexedFile(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                       IndexState& state, IndexTotals& totals, int releaseTextFile) {
    CopyOutcome copy = CopyWholeTextFile(textFile, indexFile, releaseTextFile);
    if (copy.readFailed) return Failed(StatusCode::ReadFailed, FileRole::TextFile, copy.code);
    if (copy.code != BufOk && copy.code != BufEndOfFile) {
        return Failed(StatusCode::WriteFailed, FileRole::IndexFile, copy.code);
    }

    if (BufSeek(indexFile, BufFromStart, 0, 0) != BufOk)
        return Failed(StatusCode::WriteFailed, FileRole::IndexFile);
    MakeFormatRecord(state);
    // Lands over record 0 when the file is closed.
    if (!WriteRecord(indexFile, state.record)) return Failed(StatusCode::WriteFailed, FileRole::IndexFile);

    totals.indexedSize = IndexedSize(state);
    BufClose(input);  // read-only: a failed close loses nothing
    if (BufClose(textFile) != BufOk) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
    if (BufClose(indexFile) != BufOk) return Failed(StatusCode::WriteFailed, FileRole::IndexFile);
    return {};
}

}  // namespace

Status IndexHelpText(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                     const std::string& textFileName, uint64_t sizeLimit, IndexTotals& totals,
                     const ChapterProgress& onChapter, int releaseTextFile) {
    IndexState state;
    if (Status status = IndexLines(input, textFile, indexFile, sizeLimit, state, totals, onChapter);
        !status.Ok())
        return status;
    if (int16_t code = BufOpen(textFileName, BufModeRead, textFile, BufRecordSize); code != BufOk) {
        return Failed(StatusCode::OpenFailed, FileRole::TextFile, code);
    }
    return JoinIndexedFile(input, textFile, indexFile, state, totals, releaseTextFile);
}

Status MeasureHelpText(BufferedFile& input, uint64_t& indexedSize) {
    ReadAhead ahead;
    const ScopedReadAhead reading(input, ahead);
    uint64_t records = 1;
    uint64_t text = 0;
    std::string line;
    for (;;) {
        const int16_t code = BufReadLine(input, line, MaxLineLength);
        if (code == BufEndOfFile) break;
        if (code != BufOk) return Failed(StatusCode::ReadFailed, FileRole::Input, code);
        if (IsChapterHeading(line)) ++records;
        text += line.size() + 1;
    }
    indexedSize = uint64_t{RecordSize} * records + text;
    return {};
}

}  // namespace tome
