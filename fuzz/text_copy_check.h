// A check shared by the fuzz targets: TOMEUN's text copy (CopyHelpText) of an
// indexed help file against what the file format says it must give.
#pragma once

#include <cstdint>
#include <vector>

namespace tome::fuzz {

// Writes indexed (not empty: an empty file ends the run with a message) to a
// scratch file, copies its text with CopyHelpText and checks the result: the
// lines behind the format record's textOffset, as the line reader splits
// them at 254 characters, each followed by a carriage return and a line feed.
// The record is read as far as the file has bytes; the rest counts as 0.
// CopyHelpTextStream must give the same from a pipe.
void CheckTextCopy(const std::vector<uint8_t>& indexed);

}  // namespace tome::fuzz
