// The indexing phase of packing: cuts the plain help text into chapters at
// form-feed lines, writes the text file (".HLC") and the chapter index, then
// joins them into the indexed help file (".HLX"). The records and the rules
// are in format/help_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <functional>

#include <tome/status.h>
#include "format/help_format.h"
#include "io/buffered_file.h"

namespace tome {

// What the phase counts as it goes.
struct IndexTotals {
    int64_t originalSize = 0;  // grown by L + 3 for every line of L characters read
    uint64_t indexedSize = 0;  // bytes of the indexed help file as the phase wrote it:
                               // its records and the text, once the phase is done
};

// Runs the whole phase on the three open records (input for reading, the two
// outputs created for writing) and closes them. textFileName is the name the
// text file was created under; it is opened again for the copy. Every line
// read grows totals.originalSize by its length plus 3. sizeLimit is the most
// bytes the indexed help file may reach (what the container can hold at the
// chosen block size): a text that would take it past the limit stops the
// phase before its line is written, so neither file ever grows past it.
// onChapter tells the chapters that headings start (numbered 1, 2, ...), a
// run of them from first to last at a time: those whose progress would have
// been shown one by one since the call before, with no write of either file
// between them, so that a caller can show them in one piece. Returns the first failure, after which the
// records stay as they are:
//   ReadFailed on Input         a line could not be read
//   TooLarge on Input           the indexed help file would pass sizeLimit
//   WriteFailed on TextFile     a write, position query or close of the text file
//   OpenFailed on TextFile      the text file could not be opened again
//   ReadFailed on TextFile      a read of the text file failed during the copy
//                               (systemError holds the buffered file's code)
//   WriteFailed on IndexFile    a write, move or close of the indexed help file
//
// releaseTextFile: a writable descriptor of the text file (else -1), whose
// space is given back (a hole punched) behind the copy as it goes, so that a
// text file in memory and the indexed file never hold the text twice over;
// the text file is of no use after the phase then. Where the file system has
// no holes, nothing changes.
//
// writeBehind: the writes of both files, and onChapter with them, are made on
// a thread of the pool while the input is read (phases/write_behind.h), with
// the same writes, progress and failures; onChapter is then called on that
// thread. For a text that fills a single batch no thread is started.
using ChapterProgress = std::function<void(uint32_t first, uint32_t last)>;
constexpr uint64_t NoSizeLimit = UINT64_MAX;
Status IndexHelpText(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                     const std::string& textFileName, uint64_t sizeLimit, IndexTotals& totals,
                     const ChapterProgress& onChapter, int releaseTextFile = -1, bool writeBehind = false);
// The chapter records as the line loop forms them, one step per event, so
// that the phase and a pass that only collects the index (indexed_stream.h)
// make the same bytes. record is the one record reused for every chapter
// (see IndexHelpText).
struct IndexState {
    IndexRecord record;          // the chapter being read
    uint32_t lineCounter = 0;    // its lines so far, heading included; saturated into lineCount
    uint32_t chapterNumber = 1;  // records written so far plus one
    uint64_t textWritten = 0;    // bytes of the text file so far (each line with its carriage return)
};
void StartIndex(IndexState& state);
// Whether a line of lineSize characters (a heading when heading) would take
// the indexed help file past sizeLimit.
bool PassesLimit(const IndexState& state, bool heading, size_t lineSize, uint64_t sizeLimit);
// Before the chapter's record is written: its line count, saturated.
void EndChapter(IndexState& state);
// After it: the heading's chapter begins at the text file's position.
void StartChapter(IndexState& state, std::string_view heading, uint64_t position);
// A line stored with storedSize bytes (its carriage return included).
void CountLine(IndexState& state, size_t storedSize, IndexTotals& totals);
// Once every record is out: the record becomes the format record.
void MakeFormatRecord(IndexState& state);
uint64_t IndexedSize(const IndexState& state);

// The size of the indexed help file that IndexHelpText would make of the
// text that input holds from its read position on, by the same line rules,
// without writing anything: a record per chapter and the format record,
// and every line with its carriage return. Reads the input to its end.
// Fails with ReadFailed on Input when a line cannot be read.
Status MeasureHelpText(BufferedFile& input, uint64_t& indexedSize);

}  // namespace tome
