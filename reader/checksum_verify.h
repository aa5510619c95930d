// What the reader does with a checksum trailer: takes it from the bytes
// after the last block on opening and checks the header and table against
// it. The block sums are checked where a block's bytes are read
// (help_file.cpp), the whole file's sum by the full check (help_check.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "reader/help_file.h"

namespace tome {

// The most bytes after the last block that are read to look for a trailer:
// the trailer of the largest file. Longer trailing data is looked at only
// for the magic at its end.
constexpr uint64_t MaxTrailerRead = TrailerSize(MaxBlockCount);

// Sets trailerFault, trailerSize, trailingBytes and, for a sound trailer
// whose header sum matches front (the magic and header) and table (the raw
// block table), hasSums and sums (also sums, for CheckTrailerOwner, when
// only the header sum fails). tail holds the last bytes of the file:
// all the bytes after the last block when they are at most MaxTrailerRead,
// else the last TrailerMagic.size(); trailing is how many there are in all.
void TakeChecksumTrailer(HelpFile& file, const uint8_t* front, const std::vector<uint8_t>& table,
                         const std::vector<uint8_t>& tail, uint64_t trailing);

// After TakeChecksumTrailer, once the block table is in place: a trailer
// whose header sum failed is this file's when block 0 matches its sum, and
// then the header or table is damaged (BadChecksum); otherwise it is another
// file's and is ignored.
Status CheckTrailerOwner(HelpFile& file);

}  // namespace tome
