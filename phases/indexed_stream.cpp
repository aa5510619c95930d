// The two passes of the indexed help file made on the fly. Both walk the
// lines with the indexing phase's own steps (IndexState), so the records of
// the second pass are those of the first exactly when the text read the same.
#include "phases/indexed_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "format/help_format.h"
#include "io/read_ahead.h"

namespace tome {

namespace {

void AppendRecord(std::vector<uint8_t>& records, const IndexRecord& record) {
    uint8_t bytes[RecordSize];
    SerializeRecord(record, bytes);
    records.insert(records.end(), bytes, bytes + RecordSize);
}

// The records of the lines read so far, kept in step with them: a heading
// stores the record of the chapter before it (the first one the preamble's,
// which the format record replaces at the end).
void TakeLine(IndexState& state, std::vector<uint8_t>& records, const std::string& line,
              IndexTotals& totals) {
    if (IsChapterHeading(line)) {
        EndChapter(state);
        AppendRecord(records, state.record);
        StartChapter(state, line, state.textWritten);
    }
    CountLine(state, line.size() + 1, totals);
}

void EndRecords(IndexState& state, std::vector<uint8_t>& records) {
    EndChapter(state);
    AppendRecord(records, state.record);
    MakeFormatRecord(state);
    uint8_t bytes[RecordSize];
    SerializeRecord(state.record, bytes);
    std::copy(bytes, bytes + RecordSize, records.begin());
}

// The second pass as a block source: the records, then each line with its
// carriage return, handed out in the pieces asked for. At the end of the
// text, the records made again from its lines are compared with the first
// pass's.
struct IndexedReader {
    IndexedReader(BufferedFile& text, const CollectedIndex& collected) : input(text), index(collected) {
        StartIndex(again);
    }

    BufferedFile& input;
    const CollectedIndex& index;
    uint64_t recordsOut = 0;  // bytes of index.records handed out
    std::string line;         // the line being handed out, with its carriage return
    size_t lineOut = 0;       // bytes of line handed out
    IndexState again;         // the records of this pass
    std::vector<uint8_t> recordsAgain;
    IndexTotals totals;  // not used: the first pass counted them
    bool ended = false;
    bool changed = false;  // the text did not read as in the first pass
    int16_t readError = BufOk;

    // Takes the next line into line; false at the end of the text or on a
    // failed read.
    bool NextLine() {
        const int16_t code = BufReadLine(input, line, MaxLineLength);
        lineOut = 0;
        if (code != BufOk) {
            line.clear();
            if (code != BufEndOfFile) readError = code;
            ended = true;
            if (code == BufEndOfFile) {
                EndRecords(again, recordsAgain);
                changed = recordsAgain != index.records;
            }
            return false;
        }
        TakeLine(again, recordsAgain, line, totals);
        line.push_back('\r');
        return true;
    }

    ssize_t Read(uint8_t* data, size_t count) {
        size_t done = 0;
        if (recordsOut < index.records.size()) {
            const size_t piece = std::min<uint64_t>(count, index.records.size() - recordsOut);
            std::memcpy(data, index.records.data() + recordsOut, piece);
            recordsOut += piece;
            done += piece;
        }
        while (done < count) {
            if (lineOut == line.size() && (ended || !NextLine())) break;
            const size_t piece = std::min(count - done, line.size() - lineOut);
            std::memcpy(data + done, line.data() + lineOut, piece);
            lineOut += piece;
            done += piece;
        }
        if (readError != BufOk) {  // the bytes before a failed read are not handed out
            errno = readError;
            return -1;
        }
        return static_cast<ssize_t>(done);
    }
};

}  // namespace

Status CollectIndex(BufferedFile& input, uint64_t sizeLimit, CollectedIndex& index, IndexTotals& totals) {
    ReadAhead ahead;
    const ScopedReadAhead reading(input, ahead);
    IndexState state;
    StartIndex(state);
    index.records.clear();
    std::string line;
    for (;;) {
        const int16_t code = BufReadLine(input, line, MaxLineLength);
        if (code == BufEndOfFile) break;
        if (code != BufOk) return MakeStatus(StatusCode::ReadFailed, FileRole::Input, code);
        if (PassesLimit(state, IsChapterHeading(line), line.size(), sizeLimit))
            return MakeStatus(StatusCode::TooLarge, FileRole::Input);
        TakeLine(state, index.records, line, totals);
    }
    EndRecords(state, index.records);
    index.indexedSize = IndexedSize(state);
    totals.indexedSize = index.indexedSize;
    return {};
}

Status StreamIndexedFile(BufferedFile& input, const CollectedIndex& index,
                         const std::function<Status(const BlockSource& source)>& consume) {
    ReadAhead ahead;
    const ScopedReadAhead reading(input, ahead);
    IndexedReader reader(input, index);
    const BlockSource source = [&reader](uint8_t* data, size_t count) { return reader.Read(data, count); };
    const Status status = consume(source);
    if (reader.changed || (status.Ok() && !reader.ended)) {
        return MakeStatus(StatusCode::ReadFailed, FileRole::Input, 0, "The text changed while it was packed");
    }
    return status;
}

}  // namespace tome
