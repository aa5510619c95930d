// CopyLines: the input is read a buffer-full at a time; the calling thread
// cuts each buffer-full into pieces that begin at line starts, the pieces
// are converted on every thread, and the calling thread writes their output
// in order.
//
// Where a piece may begin: every carriage return ends a line. A line is
// gathered up to the first carriage return among its first 254 characters,
// which ends it; without one it is cut after 254 characters, and a carriage
// return right there begins (and ends) the next, empty line. So the byte
// after a carriage return, or after the line feed that follows it, always
// begins a line, whatever came before, and the lines of a piece that starts
// there are those of the whole text. Only the end of the file has rules of
// its own; the part of a buffer-full after its last such line start, and the
// last part of the file, go through the same conversion on the calling
// thread, and what it cannot decide yet (fewer than 254 characters without a
// line end, or with a carriage return as the last byte read) is kept for the
// next buffer-full.
#include "phases/line_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/help_format.h"
#include "io/descriptor_io.h"
#include "phases/batch_pipeline.h"

namespace tome {

namespace {

constexpr char Cr = 13, Lf = 10, EndOfText = 26;
constexpr size_t Maximum = static_cast<size_t>(MaxLineLength);

// Pieces a buffer-full is cut into when several threads convert.
constexpr size_t PiecesPerBuffer = 4;
constexpr unsigned MaxCopyThreads = 4;

// Converted lines, each with a carriage return and a line feed.
struct LineOutput {
    std::vector<char> bytes;
    size_t used = 0;

    void PutLine(const char* data, size_t count) {
        if (used + count + 2 > bytes.size()) bytes.resize(std::max(2 * bytes.size(), used + count + 2));
        std::memcpy(bytes.data() + used, data, count);
        bytes[used + count] = Cr;
        bytes[used + count + 1] = Lf;
        used += count + 2;
    }
    // The last line of the file: it loses one trailing 26, and is not
    // written when nothing is left of it.
    void PutLastLine(const char* data, size_t count) {
        if (count > 0 && data[count - 1] == EndOfText) --count;
        if (count > 0) PutLine(data, count);
    }
};

// Converts the lines that begin in data[0..end); data[0] begins a line, and
// bytes up to data[known - 1] may be looked at. atEnd: data[known - 1] is the
// last byte of the file. Returns where the conversion stopped: at end when
// end is a line start, else before the undecided rest.
size_t ConvertLines(const char* data, size_t end, size_t known, bool atEnd, LineOutput& out) {
    size_t pos = 0;
    while (pos < end) {
        const size_t left = known - pos;
        const auto* cr = static_cast<const char*>(std::memchr(data + pos, Cr, std::min(left, Maximum)));
        if (cr != nullptr) {
            const size_t length = static_cast<size_t>(cr - (data + pos));
            if (pos + length + 1 == known) {
                if (!atEnd) break;                    // is a line feed next, or the end of the file?
                out.PutLastLine(data + pos, length);  // a final carriage return ends the file
                return known;
            }
            out.PutLine(data + pos, length);
            pos += length + 1;
            if (data[pos] == Lf) ++pos;
        } else if (left >= Maximum) {
            out.PutLine(data + pos, Maximum);  // cut at the limit; its line end comes next
            pos += Maximum;
        } else {
            if (!atEnd) break;
            out.PutLastLine(data + pos, left);
            return known;
        }
    }
    return pos;
}

// The start of the line after the carriage return at cr, whose next byte
// is known.
size_t AfterLineEnd(const char* data, size_t cr) {
    return cr + 1 + (data[cr + 1] == Lf ? 1 : 0);
}

// One buffer-full in hand.
struct CopyBatch {
    std::vector<char> input;         // the rest kept from before, then the bytes read
    std::vector<size_t> bounds;      // piece k is input[bounds[k]..bounds[k + 1])
    std::vector<LineOutput> pieces;  // their converted lines
    LineOutput tail;                 // the lines after the last line start, converted while cutting
    size_t have = 0;                 // bytes in input
    int readError = 0;
};

// What the steps of one copy share.
struct CopyRun {
    int inFd;
    int outFd;
    std::string_view already;  // bytes taken before the call, not yet handed on
    size_t bufferSize;         // bytes read per buffer-full
    size_t piecesPerBuffer;    // pieces a buffer-full is cut into
    std::vector<CopyBatch> batches;
    std::string kept;  // the undecided rest of the last buffer-full
    bool ended = false;
    Status result;
};

// The ring of buffer-fulls, each with room for the rest kept from the one
// before (fewer than 254 characters and a carriage return).
void TakeCopyBatches(CopyRun& run, unsigned threads) {
    run.batches.resize(threads > 1 ? BatchRing : 1);
    for (CopyBatch& batch : run.batches) {
        batch.input.resize(run.bufferSize + Maximum + 1);
        batch.pieces.resize(run.piecesPerBuffer);
        for (LineOutput& piece : batch.pieces)
            piece.bytes.resize(run.bufferSize / run.piecesPerBuffer + run.bufferSize / 16);
        batch.tail.bytes.resize(4 * Maximum);
    }
}

// The next buffer-full into batch.input: the rest kept from before, then
// bytes given before the call, then bytes read. False on a failed read.
bool ReadBufferFull(CopyRun& run, CopyBatch& batch) {
    char* data = batch.input.data();
    size_t have = run.kept.size();
    if (have > 0) std::memcpy(data, run.kept.data(), have);
    run.kept.clear();
    const size_t taken = std::min(run.already.size(), run.bufferSize);
    if (taken > 0) std::memcpy(data + have, run.already.data(), taken);
    run.already.remove_prefix(taken);
    have += taken;
    if (taken < run.bufferSize) {
        size_t got = 0;
        if (int error = ReadUpTo(run.inFd, data + have, run.bufferSize - taken, got)) {
            batch.readError = error;
            return false;
        }
        run.ended = got < run.bufferSize - taken;
        have += got;
    }
    batch.have = have;
    return true;
}

// Cuts the buffer-full at line starts: split is the last line start whose
// line end is known, and the pieces before it end at line starts near equal
// shares. Returns split.
size_t CutPieces(CopyBatch& batch, size_t piecesPerBuffer) {
    const char* data = batch.input.data();
    const size_t have = batch.have;
    size_t split = 0;
    if (have >= 2) {
        if (const void* cr = memrchr(data, Cr, have - 1))
            split = AfterLineEnd(data, static_cast<size_t>(static_cast<const char*>(cr) - data));
    }
    batch.bounds.assign(1, 0);
    for (size_t k = 1; k < piecesPerBuffer; ++k) {
        const size_t from = std::max(batch.bounds.back(), split * k / piecesPerBuffer);
        const void* cr = from < split ? std::memchr(data + from, Cr, split - from) : nullptr;
        const size_t bound =
            cr != nullptr ? AfterLineEnd(data, static_cast<size_t>(static_cast<const char*>(cr) - data))
                          : split;
        if (bound > batch.bounds.back() && bound < split) batch.bounds.push_back(bound);
    }
    if (split > 0) batch.bounds.push_back(split);
    return split;
}

// The fill step: a buffer-full read and cut, and its part after the last
// line start converted here (what cannot be decided yet is kept).
BatchFill FillCopyBatch(CopyRun& run, size_t index) {
    CopyBatch& batch = run.batches[index];
    batch.readError = 0;
    if (!ReadBufferFull(run, batch)) return BatchFill{0, true};
    const size_t split = CutPieces(batch, run.piecesPerBuffer);
    batch.tail.used = 0;
    const char* data = batch.input.data();
    const size_t rest = batch.have - split;
    const size_t converted = ConvertLines(data + split, rest, rest, run.ended, batch.tail);
    run.kept.assign(data + split + converted, rest - converted);
    return BatchFill{batch.bounds.size() - 1, run.ended};
}

// Converts one piece on a worker. The bytes after the piece may be looked
// at: its last line end is told from the byte after its carriage return.
void ConvertPiece(CopyRun& run, size_t index, size_t piece) {
    CopyBatch& batch = run.batches[index];
    const size_t from = batch.bounds[piece], to = batch.bounds[piece + 1];
    batch.pieces[piece].used = 0;
    ConvertLines(batch.input.data() + from, to - from, batch.have - from, false, batch.pieces[piece]);
}

// Writes a buffer-full's lines in order: the pieces, then the tail.
bool WriteCopyBatch(CopyRun& run, size_t index) {
    CopyBatch& batch = run.batches[index];
    if (batch.readError != 0) {
        run.result = MakeStatus(StatusCode::ReadFailed, FileRole::Input, batch.readError);
        return false;
    }
    for (size_t piece = 0; piece + 1 < batch.bounds.size(); ++piece) {
        if (int error = WriteAll(run.outFd, batch.pieces[piece].bytes.data(), batch.pieces[piece].used)) {
            run.result = MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
            return false;
        }
    }
    if (int error = WriteAll(run.outFd, batch.tail.bytes.data(), batch.tail.used)) {
        run.result = MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
        return false;
    }
    return true;
}

}  // namespace

Status CopyLines(int inFd, int outFd, std::string_view already, size_t bufferSize, unsigned threads) {
    bufferSize = std::max(bufferSize, 4 * Maximum);
    // The copy is bound by its reads and writes, which stay on the calling
    // thread; beyond a few threads the hand-offs cost what the conversion
    // gains (measured on a 13 MB text: 4 threads 0.85 of one, 15 threads 1.0).
    threads = std::min(threads, MaxCopyThreads);
    CopyRun run{inFd, outFd, already, bufferSize, threads > 1 ? PiecesPerBuffer : 1, {}, {}, false, {}};
    TakeCopyBatches(run, threads);
    BatchSteps steps;
    steps.fill = [&](size_t index) { return FillCopyBatch(run, index); };
    steps.code = [&](size_t index, size_t piece, unsigned) { ConvertPiece(run, index, piece); };
    steps.commit = [&](size_t index) { return WriteCopyBatch(run, index); };
    RunBatchPipeline(threads, steps);
    return run.result;
}

}  // namespace tome
