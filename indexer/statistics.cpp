// Formatting of the compression statistics line.
#include "indexer/statistics.h"

namespace tome {

std::string FormatStatistics(int64_t originalSize, int64_t newSize) {
    // 64-bit arithmetic: newSize * 100 overflows 32 bits from about 21 MB on.
    int64_t percent = originalSize == 0 ? 0 : 100 - newSize * 100 / originalSize;
    std::string line = "\r\nOriginal file: ";
    line += std::to_string(originalSize / 1024);
    line += "K, New file:  ";
    line += std::to_string(newSize / 1024);
    line += "K, Percent gained: ";
    line += std::to_string(percent);
    line += "%\r\n";
    return line;
}

}  // namespace tome
