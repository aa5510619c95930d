// The expansion phase of TOMEUN: reads the compressed help file's header and
// expands its blocks in order into the indexed help file.
#pragma once

#include <string>

namespace tome {

// Expands the compressed help file inName into outName (created or
// truncated), writing one progress character (code 1) before every block.
// Failures end the run through FatalError:
//   "Error opening input file", "Error opening output file",
//   "Error reading input file" (the file ends early or a read fails),
//   "Corrupt input file" (an impossible header, or a block that does not
//   decode to exactly its size within its own bytes),
//   "Error writing output file" (a write or the close of the output fails).
// Only outName has been created when it fails.
void DecompressFile(const std::string& inName, const std::string& outName);

}  // namespace tome
