// What is damaged in a compressed help file, block by block, and the trailer
// that records what is sound: the survey behind `tome test`'s list of every
// damaged block and `tome unpack --keep-going`, and the making of a checksum
// trailer for a file that has been checked whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/help_check.h"
#include "reader/help_file.h"

namespace tome {

struct BlockDamage {
    uint32_t block = 0;
    Status fault;        // why it cannot be read
    uint64_t start = 0;  // its bytes of the indexed help file: [start, end)
    uint64_t end = 0;
    std::vector<uint32_t> chapters;  // numbers of the chapters it holds part of (when the index is known)
    bool inIndex = false;            // it holds part of the index
    uint64_t textStart = 0;          // its bytes of the text, when the index is known: [textStart, textEnd)
    uint64_t textEnd = 0;
};

// Reads every block (with sums: checks it against its sum) and lists each
// one that cannot be read or does not expand soundly.
void SurveyHelpBlocks(HelpFile& file, std::vector<BlockDamage>& damaged, const CheckProgress& progress = {});

// Where a block lies and what it holds.
BlockDamage DescribeBlock(const HelpFile& file, uint32_t block, Status fault);

// Checks the file whole (CheckOpenHelpFile; the whole index read first) and
// encodes the trailer of its sums: the header and table as stored, every
// block as stored and the whole expanded file.
Status MakeChecksumTrailer(HelpFile& file, std::vector<uint8_t>& trailer, const CheckProgress& progress = {});

}  // namespace tome
