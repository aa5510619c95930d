// The expansion phase of TOMEUN: reads the compressed help file's header and
// expands its blocks in order into the indexed help file.
#pragma once

#include <string>

namespace tome {

// Failures end the run through CheckIO / FatalError.
void DecompressFile(const std::string& inName, const std::string& outName);

}  // namespace tome
