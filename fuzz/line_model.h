// The line reader's rules written out once more, independently of the
// buffered file unit, for the fuzz targets and the tests to check it (and
// the indexes made from its lines) against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tome::fuzz {

// The lines that BufReadLine delivers from these bytes with this maximum
// (delimiters 13 and 10), up to its first end-of-file result.
std::vector<std::string> SplitLines(const uint8_t* data, size_t size, size_t maximum);

}  // namespace tome::fuzz
