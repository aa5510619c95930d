// The compression phase of TOMEPK: cuts the indexed help file into blocks,
// codes each on its own and writes the compressed help file with its header
// and block table, then prints the statistics line.
#pragma once

#include <cstdint>
#include <string>

namespace tome {

// Failures end the run through FatalError.
void CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSizeSetting,
                  int32_t originalSize);

}  // namespace tome
