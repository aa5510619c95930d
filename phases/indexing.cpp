// The indexing phase: one pass over the plain help text that writes the text
// file and the chapter records, then the copy of the text file behind the
// records and the format record over record 0.
#include "phases/indexing.h"

#include "io/descriptor_io.h"
#include "io/read_ahead.h"
#include "phases/text_gather.h"
#include "phases/write_behind.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// buffered record (which stays empty), each written by the write-behind
// while the next is read.
// Nothing is shown on the screen while it runs, so the size of the pieces
// changes only the number of system calls (about 50 instead of 28,000 for
// 13 MB); a write that fails stops it with the same code, and what reached the
// indexed file before is what a file size limit or a full disk lets through.
// A read that fails is told once the write before it has been made.
CopyOutcome CopyWholeTextFile(BufferedFile& textFile, BufferedFile& indexFile, int release,
                              WriteBehind& behind) {
    CopyOutcome outcome;
    outcome.code = BufFlush(indexFile);  // the records' last bytes go first
    if (outcome.code != BufOk) return outcome;
    constexpr size_t Piece = 256 * 1024;
    // What the pieces touch, shared with them: the two areas and the failed
    // write's code, set before the write-behind tells of the failure.
    struct Shared {
        std::vector<uint8_t> areas[2] = {std::vector<uint8_t>(Piece), std::vector<uint8_t>(Piece)};
        int16_t writeCode = BufOk;
    };
    const auto shared = std::make_shared<Shared>();
    const int handle = indexFile.handle;
    off_t copied = 0;  // bytes of the text file read so far
    // The area of a piece is filled again two pieces later, once the hand-over
    // of the piece after it has waited for its write.
    for (int turn = 0;; turn ^= 1) {
        std::vector<uint8_t>& area = shared->areas[turn];
        size_t got = 0;
        if (int error = ReadSome(textFile.handle, area.data(), area.size(), got)) {
            if (!behind.Wait()) {
                outcome.code = shared->writeCode;
                return outcome;
            }
            outcome.code = BufErrorCode(error);
            outcome.readFailed = true;
            return outcome;
        }
        if (got == 0) break;
        const off_t at = copied;
        const bool handed = behind.Post([shared, turn, handle, release, got, at] {
            shared->writeCode = BufWriteDirect(handle, shared->areas[turn].data(), got);
            if (shared->writeCode != BufOk) return false;
            // Given back behind the copy.
            if (release >= 0)
                fallocate(release, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(got));
            return true;
        });
        copied += static_cast<off_t>(got);
        if (!handed) {
            outcome.code = shared->writeCode;
            return outcome;
        }
    }
    if (!behind.Wait()) outcome.code = shared->writeCode;
    return outcome;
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

// The line loop's writes, in the loop's order: runs of the text file's
// writes, each with the chapter progress that came between them, and the
// index file's writes. Both files' lines and records are gathered (see
// phases/text_gather.h) with the writes that their records would have made
// counted, and a piece is cut wherever a write of the other file comes
// between, so that the files see their writes in the order of the
// record-by-record loop and a failing write is told at its line.
struct LoopPiece {
    FileRole file;  // TextFile or IndexFile
    TextBatch writes;
};
struct LoopWrites {
    std::vector<LoopPiece> pieces;
    size_t bytes = 0;
};

// Makes the pieces' writes in order, and shows the progress of each text
// piece in one call; the first failed write stops them, its status left in
// failure.
bool WritePieces(const LoopWrites& writes, const ChapterProgress& onChapter, Status& failure) {
    for (const LoopPiece& piece : writes.pieces) {
        uint32_t first = 0, last = 0;  // headings are numbered in turn: a run
        const bool ok = WriteTextBatch(piece.writes, [&](uint32_t chapter) {
            if (first == 0) first = chapter;
            last = chapter;
        });
        if (first != 0 && onChapter) onChapter(first, last);
        if (!ok) {
            failure = Failed(StatusCode::WriteFailed, piece.file);
            return false;
        }
    }
    return true;
}

// The line loop: the input's lines to the text file and the chapter records
// to the index file, up to the text file's close. The writes go to the
// write-behind in batches of about TextGatherSize bytes, and all of them are
// made before any failure is told and at the end. A chapter's offset is the
// count of text bytes so far, which is what the text file's position would
// say.
Status IndexLines(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile, uint64_t sizeLimit,
                  IndexState& state, IndexTotals& totals, const ChapterProgress& onChapter,
                  WriteBehind& behind) {
    StartIndex(state);
    std::string line;

    // Where the text file's first line goes; a failure of the question is
    // told where the first heading would have asked it.
    uint16_t startLow = 0, startHigh = 0;
    const bool startKnown = BufFilePos(textFile, startLow, startHigh) == BufOk;
    const uint64_t textStart = static_cast<uint64_t>(startHigh) << 16 | startLow;

    TextGather text;
    TextGather index;  // the records, written as the index file's record would write them
    StartTextGather(text, textFile);
    StartTextGather(index, indexFile);
    LoopWrites writes;
    // The failed write's status, set before the write-behind tells of the
    // failure; shared with the pieces, which own all else they touch.
    const auto writeFailure = std::make_shared<Status>();

    auto cut = [&](TextGather& gather, FileRole file) {
        if (gather.writeEnds.empty() && gather.progress.empty()) return;
        TextBatch batch = TakeSettled(gather);
        writes.bytes += batch.bytes.size();
        writes.pieces.push_back({file, std::move(batch)});
    };
    // Hands the writes so far to the write-behind; false once one has failed.
    auto post = [&] {
        cut(text, FileRole::TextFile);
        if (writes.pieces.empty()) return true;
        auto batch = std::make_shared<LoopWrites>(std::move(writes));
        writes = LoopWrites{};
        return behind.Post(
            [batch, &onChapter, writeFailure] { return WritePieces(*batch, onChapter, *writeFailure); });
    };
    // Every write before a failure is made before it is told.
    auto fail = [&](StatusCode code, FileRole file, int systemError = 0) {
        if (!post() || !behind.Wait()) return *writeFailure;
        return Failed(code, file, systemError);
    };
    // The record of the chapter that ends, after the lines before it: when
    // the record's buffer would go to the file, the text file's writes so far
    // come first.
    auto writeRecord = [&] {
        EndChapter(state);
        uint8_t bytes[RecordSize];
        SerializeRecord(state.record, bytes);
        const uint64_t writesBefore = index.writesMade;
        GatherText(index, bytes, RecordSize);
        if (index.writesMade != writesBefore) {
            cut(text, FileRole::TextFile);
            cut(index, FileRole::IndexFile);
        }
    };

    ReadAhead ahead;
    const ScopedReadAhead reading(input, ahead);

    for (;;) {
        int16_t code = BufReadLine(input, line, MaxLineLength);
        if (code == BufEndOfFile) break;
        if (code != BufOk) return fail(StatusCode::ReadFailed, FileRole::Input, code);
        const bool heading = IsChapterHeading(line);
        if (PassesLimit(state, heading, line.size(), sizeLimit))
            return fail(StatusCode::TooLarge, FileRole::Input);
        if (heading) {
            writeRecord();
            AddProgress(text, state.chapterNumber);
            // The position as its two 16-bit halves: one past 32 bits has none.
            const uint64_t position = textStart + state.textWritten;
            if (!startKnown || position > UINT32_MAX)
                return fail(StatusCode::WriteFailed, FileRole::TextFile);
            StartChapter(state, line, position);
        }
        line.push_back('\r');
        GatherText(text, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        if (text.bytes.size() + writes.bytes >= TextGatherSize && !post()) return *writeFailure;
        CountLine(state, line.size(), totals);
    }
    writeRecord();

    // The text file's last bytes go out where its close would write them.
    GatherClose(text);
    if (!post() || !behind.Wait()) return *writeFailure;
    // The records that the index file's record would still hold go back into
    // it (no write: they fit), for the flush before the copy.
    assert(!BufWriteReachesFile(indexFile, static_cast<uint16_t>(index.bytes.size())));
    if (!index.bytes.empty() &&
        BufWrite(indexFile, index.bytes.data(), static_cast<uint16_t>(index.bytes.size()), 0) != BufOk)
        return Failed(StatusCode::WriteFailed, FileRole::IndexFile);
    // Its record holds no bytes: the close only closes.
    if (BufClose(textFile) != BufOk) return Failed(StatusCode::WriteFailed, FileRole::TextFile);
    return {};
}

// The text file, opened again for reading, copied behind the records; then
// the format record over record 0 and the closes.
Status JoinIndexedFile(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                       IndexState& state, IndexTotals& totals, int releaseTextFile, WriteBehind& behind) {
    CopyOutcome copy = CopyWholeTextFile(textFile, indexFile, releaseTextFile, behind);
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
                     const ChapterProgress& onChapter, int releaseTextFile, bool writeBehind) {
    IndexState state;
    WriteBehind behind(writeBehind);
    if (Status status = IndexLines(input, textFile, indexFile, sizeLimit, state, totals, onChapter, behind);
        !status.Ok())
        return status;
    if (int16_t code = BufOpen(textFileName, BufModeRead, textFile, BufRecordSize); code != BufOk) {
        return Failed(StatusCode::OpenFailed, FileRole::TextFile, code);
    }
    return JoinIndexedFile(input, textFile, indexFile, state, totals, releaseTextFile, behind);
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
