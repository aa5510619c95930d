// The "Removing index..." phase of TOMEUN: reads the expanded indexed help
// file's format record and copies the text behind the index, line by line,
// to the output file with a carriage return and a line feed after each line.
#pragma once

#include <string>

namespace tome {

// Copies the text of the indexed help file indexedName to outName (created
// or truncated). Failures end the run through FatalError:
//   "Error opening input file.", "Error opening output file.",
//   "Error reading input file." (an empty file, a failed read or move),
//   "Error writing to output file." (a failed write or close of the output).
void CopyHelpText(const std::string& indexedName, const std::string& outName);

}  // namespace tome
