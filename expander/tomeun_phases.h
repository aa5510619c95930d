// TOMEUN's phases as the program runs them: the library's expansion and
// text copy with the program's progress marks and messages. A failure ends
// the run through FatalError.
#pragma once

#include <string>

namespace tome {

// Expands the compressed help file inName into the indexed help file
// outName, one progress mark per block; threads from CodingThreads().
void DecompressOrStop(const std::string& inName, const std::string& outName);

// Copies the text of the indexed help file indexedName to outName.
void CopyTextOrStop(const std::string& indexedName, const std::string& outName);

}  // namespace tome
