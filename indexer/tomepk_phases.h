// TOMEPK's phases as the program runs them: the library's indexing and
// compression with the program's screen (chapter counter, progress marks,
// statistics) and its messages. A failure ends the run through FatalError.
#pragma once

#include <cstdint>
#include <string>

#include "io/buffered_file.h"
#include "phases/indexing.h"

namespace tome {

// The indexing phase on the three open records; see IndexHelpText. Returns
// the size of the indexed help file as the phase wrote it. A text that would
// take that file past sizeLimit stops the run: "Input file too large".
uint64_t IndexOrStop(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                     const std::string& textFileName, int64_t& originalSize,
                     uint64_t sizeLimit = NoSizeLimit);

// The compression phase with one progress mark per block read and the
// statistics line for originalSize; threads from ThreadsSetting(). An input
// whose size is not indexedSize (when that is not negative) stops the run
// as a failed read.
void CompressOrStop(const std::string& inName, const std::string& outName, uint16_t blockSize,
                    int64_t originalSize, int64_t indexedSize = -1);

}  // namespace tome
