// A file's record writes gathered: the indexing phase hands its lines (and
// its chapter records) to a large area instead of the record's 978-byte
// buffer, and the area goes to the file in one write before the phase does
// anything else that can be seen (a write of the other file, a message, the
// end). The record's buffer is kept in the count, so a failure is told at
// the line at which the record's own write would have failed, with the
// chapter progress of the lines before it and no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/buffered_file.h"

namespace tome {

struct TextGather {
    int handle = -1;                // the text file's descriptor
    uint16_t recordBuffer = 0;      // the record's buffer size: where its writes would fall
    uint16_t recordPending = 0;     // bytes the record's buffer would hold now
    std::vector<uint8_t> bytes;     // gathered bytes, not yet written
    std::vector<size_t> writeEnds;  // end in bytes of each write the record would have made
    uint64_t writesMade = 0;        // writes the record would have made so far
    // Chapter progress held back until the writes before it are made: the
    // chapter, and how many of the record's writes came before it.
    struct Progress {
        uint32_t chapter;
        uint64_t writesBefore;
    };
    std::vector<Progress> progress;
};

// Once 128 KB are gathered they go to the file at the next line. Each write
// of a file on disk costs far more than its bytes (measured on 135 MB, the
// whole indexing phase: 0.39 s record by record, 0.19 s with 16 KB, 0.15 s
// with 128 KB, and little less with more); the index file's writes, about
// one per 36 chapters, cut the gathers shorter where chapters are short.
constexpr size_t TextGatherSize = 128 * 1024;

// Starts on a record opened for writing, whose buffer must be empty.
void StartTextGather(TextGather& gather, const BufferedFile& file);

// Adds one line's bytes (at most 255, fewer than the record's buffer) as
// BufWrite would take them into the record.
void GatherText(TextGather& gather, const uint8_t* data, uint16_t count);

// Holds back the progress of a heading until the writes before it are made.
void AddProgress(TextGather& gather, uint32_t chapter);

// The record's last write, the one its close makes.
void GatherClose(TextGather& gather);

// The record's writes made so far, taken out of a gather to be made later
// or elsewhere (the bytes that the record's buffer would still hold stay
// gathered): their bytes, where each of them ends, and the progress held
// back until they are made.
struct TextBatch {
    int handle = -1;
    std::vector<uint8_t> bytes;
    std::vector<size_t> writeEnds;
    uint64_t firstWrite = 0;  // the number of the first of them, counted from 0
    std::vector<TextGather::Progress> progress;
};
TextBatch TakeSettled(TextGather& gather);

// Makes a batch's writes in one and shows its progress through show.
// Returns false on a failed or short write: then only the progress that came
// before the write the record would have failed with is shown, and the file
// holds what the disk took.
bool WriteTextBatch(const TextBatch& batch, const std::function<void(uint32_t)>& show);

}  // namespace tome
