// The statistics line that ends TOMEPK's compression phase: the sizes before
// and after in K bytes and the percentage gained.
#pragma once

#include <cstdint>
#include <string>

namespace tome {

// The whole line as it goes to the screen, its leading and trailing line ends
// included:
//   "\r\nOriginal file: <o>K, New file:  <n>K, Percent gained: <p>%\r\n"
// where o = originalSize div 1024, n = newSize div 1024 and
// p = 100 - (newSize * 100 div originalSize), quotients truncated toward zero,
// computed in 64 bits. An originalSize of 0 (an empty help text) gives p = 0.
// newSize leaves the 10 bytes of the magic out.
std::string FormatStatistics(int64_t originalSize, int64_t newSize);

}  // namespace tome
