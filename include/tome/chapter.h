// A chapter of a compressed help file, as the library presents it: part of
// the public API (tome/tome.h), and the record the reader builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tome/format_limits.h>

namespace tome {

// A chapter as the reader presents it. Chapter k (k >= 1) is the k-th
// heading of the text. Lines before the first heading, when there are any,
// form chapter 0, the preamble, which has an empty name; its line count is
// stored only when the text has no heading at all (linesStored false
// otherwise: CountLines counts them).
struct Chapter {
    uint32_t number = 0;
    std::string name;        // at most ChapterNameMax bytes, as stored
    uint32_t lineCount = 0;  // lines, heading included (at most 65535 stored)
    bool linesStored = true;
    uint64_t textStart = 0;   // offset of its first line in the text
    uint64_t byteSize = 0;    // stored bytes: lines each ended by a carriage return
    uint32_t firstBlock = 0;  // blocks of the file that hold it
    uint32_t lastBlock = 0;
};

}  // namespace tome
