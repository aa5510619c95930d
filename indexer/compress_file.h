// The compression phase of TOMEPK: cuts the indexed help file into blocks,
// codes each on its own and writes the compressed help file with its header
// and block table, then prints the statistics line.
#pragma once

#include <cstdint>
#include <string>

namespace tome {

// Compresses the indexed help file inName into the compressed help file
// outName in blocks of blockSizeSetting bytes (1..MaxBlockSize), writing one
// progress character (code 1) before every block read and then the statistics
// line for originalSize. Failures end the run through FatalError:
//   "Error opening input file", "Error opening output file",
//   "Error reading input file." (also when the input changes under the run),
//   "Error writing to .HLZ" (any write, seek, position query or close of the
//   output), "Input file too large" (more than 65535 blocks).
void CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSizeSetting,
                  int32_t originalSize);

}  // namespace tome
