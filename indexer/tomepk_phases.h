// TOMEPK's phases as the program runs them: the library's indexing and
// compression with the program's screen (chapter counter, progress marks,
// statistics) and its messages. A failure ends the run through FatalError.
#pragma once

#include <cstdint>
#include <string>

#include "io/buffered_file.h"

namespace tome {

// The indexing phase on the three open records; see IndexHelpText.
void IndexOrStop(BufferedFile& input, BufferedFile& textFile, BufferedFile& indexFile,
                 const std::string& textFileName, int32_t& originalSize);

// The compression phase with one progress mark per block read and the
// statistics line for originalSize; threads from CodingThreads().
void CompressOrStop(const std::string& inName, const std::string& outName, uint16_t blockSize,
                    int32_t originalSize);

}  // namespace tome
