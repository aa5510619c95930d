// The text file's writes gathered: the indexing phase hands its lines to a
// large area instead of the record's 978-byte buffer, and the area goes to
// the file in one write when the phase is about to do anything else that
// can be seen (a read of the input, a write of the index, a message, the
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
    std::function<void(uint32_t)> show;  // shows a chapter's progress
};

// Once 16 KB are gathered they go to the file at the next line: the area
// stays small, and the file fills as the input is read. About 16 record
// writes make one; larger gathers save little more (measured on 135 MB:
// indexing 0.20 s with 16 KB, 0.17 s with 64 KB, 0.39 s record by record),
// and a text of 1 MB still reaches its text file in some sixty writes.
constexpr size_t TextGatherSize = 16 * 1024;

// Starts on a record opened for writing, whose buffer must be empty; show
// receives the progress that AddProgress holds back.
void StartTextGather(TextGather& gather, const BufferedFile& textFile, std::function<void(uint32_t)> show);

// Adds one line's bytes (at most 255, fewer than the record's buffer) as
// BufWrite would take them into the record.
void GatherText(TextGather& gather, const uint8_t* data, uint16_t count);

// Holds back the progress of a heading until the writes before it are made.
void AddProgress(TextGather& gather, uint32_t chapter);

// The record's last write, the one its close makes.
void GatherClose(TextGather& gather);

// Writes what is gathered and shows the progress held back. Returns false on
// a failed or short write: then only the progress that came before the write
// the record would have failed with is shown, and the text file holds what
// the disk took.
bool SettleText(TextGather& gather);

}  // namespace tome
