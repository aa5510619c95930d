// TOMEUN's phases as the program runs them: the library's expansion and
// text copy with the program's progress marks and messages. A failure ends
// the run through FatalError.
#pragma once

#include <cstdint>
#include <string>

#include "io/held_file.h"

namespace tome {

// Expands the compressed help file inName into the indexed help file
// outName, one progress mark per block; threads from ThreadsSetting().
// outName is held in held until the caller lets it go (see DecompressFile).
// Returns the expanded size, as the header promised it.
uint64_t DecompressOrStop(const std::string& inName, const std::string& outName, HeldFile& held);
// The same, letting outName go on return.
uint64_t DecompressOrStop(const std::string& inName, const std::string& outName);

// Copies the text of the indexed help file indexedName to outName; a file
// whose size is not expectedSize (when that is not negative) stops the run
// as a failed read.
void CopyTextOrStop(const std::string& indexedName, const std::string& outName, int64_t expectedSize = -1);

}  // namespace tome
