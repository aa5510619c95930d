// The limits of the compressed help file format, defined once for every
// layer, the programs and the library's callers: block sizes, the stored
// line and chapter name lengths, and the most coding threads a run takes.
// Part of the leaf below every layer (like status.h and chapter.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tome {

// Block sizes on a command line are counted in units of BlockUnit bytes
// (TOMEPK's "/K", tome's "-b K"), from MinBlockUnits to MaxBlockUnits. A
// block holds 1..MaxBlockSize bytes before compression; the default is
// TOMEPK's 6000 bytes, which is no whole number of units.
constexpr uint16_t BlockUnit = 1024;
constexpr int MinBlockUnits = 1;
constexpr int MaxBlockUnits = 15;
constexpr size_t MaxBlockSize = MaxBlockUnits * BlockUnit;  // 15360
constexpr uint16_t DefaultBlockSize = 6000;

// A stored line holds at most this many characters: the packer cuts a longer
// line of the text into pieces of this size, and a line (or last piece) of
// exactly this size is followed by an empty line. With its carriage return
// it fits a 255-character counted string.
constexpr size_t StoredLineMax = 254;

// Chapter names are stored cut to this many bytes.
constexpr size_t ChapterNameMax = 20;

// The most threads that coding blocks takes: TOMEPK's and TOMEUN's
// TOME_THREADS and tome's -j stop here.
constexpr unsigned MaxCodingThreads = 256;

}  // namespace tome
