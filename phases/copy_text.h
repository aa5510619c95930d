// The text copy of unpacking: reads the expanded indexed help file's format
// record and copies the text behind the index, line by line, to the output
// file with a carriage return and a line feed after each line.
#pragma once

#include <cstdint>
#include <string>

#include <tome/status.h>

namespace tome {

// Copies the text of the indexed help file indexedName to outName (created
// or truncated). expectedSize, when not negative, is the size the caller
// expanded the file to: a file of any other size was changed by someone
// else, and the output is not even created. The lines are converted on up
// to threads threads; 0 asks for one on a text of a few buffer-fulls, for
// several on a larger one. Failures:
//   OpenFailed on Input or Output,
//   ReadFailed on Input (an empty file, a failed read or move, a size that
//     is not expectedSize),
//   WriteFailed on Output (a failed write or close of the output).
Status CopyHelpText(const std::string& indexedName, const std::string& outName, int64_t expectedSize = -1,
                    unsigned threads = 1);

// The same copy from a descriptor read in order from its position, such as
// a pipe that an expansion writes into (the bytes before the text are read
// past, not skipped by a move), to outFd at its position. Takes inFd over
// and closes it; outFd stays open. Failures as above, OpenFailed aside.
Status CopyHelpTextStream(int inFd, int outFd);

}  // namespace tome
