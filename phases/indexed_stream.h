// The indexed help file made on the fly from a text that can be read twice,
// for packing without intermediate files: a first pass over the text gives
// the chapter records, a second hands out the records and then the text's
// lines as the compression asks for bytes. Only the records are held.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <tome/status.h>
#include "io/buffered_file.h"
#include "phases/compress_file.h"
#include "phases/indexing.h"

namespace tome {

// The index of a text, as the indexed help file holds it: the format record
// first, then a record per chapter, byte for byte those of IndexHelpText.
struct CollectedIndex {
    std::vector<uint8_t> records;
    uint64_t indexedSize = 0;  // the records and the text: the indexed help file's size
};

// The first pass: reads input from its read position to its end by the
// indexing phase's line rules. Failures: ReadFailed on Input (systemError
// holds the buffered file's code), TooLarge on Input past sizeLimit (the
// text is read no further). totals as IndexHelpText counts them.
Status CollectIndex(BufferedFile& input, uint64_t sizeLimit, CollectedIndex& index, IndexTotals& totals);

// The second pass: input, read from where the first pass began, gives the
// lines again; consume gets the source of the indexed help file's bytes
// (index.indexedSize of them, when the text is the same) and returns its
// outcome. A text that reads differently the second time (its records are
// not those of the first pass) fails, ReadFailed on Input, even when
// consume did not notice: then what consume wrote stands for another text.
Status StreamIndexedFile(BufferedFile& input, const CollectedIndex& index,
                         const std::function<Status(const BlockSource& source)>& consume);

}  // namespace tome
