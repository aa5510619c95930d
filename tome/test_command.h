// `tome test`: the full integrity check of one or more compressed help files.
#pragma once

#include <string>
#include <vector>

namespace tome::cli {

// Writes "PATH: OK" for each sound file on standard output and
// "tome: PATH: FAULT" for each other one on standard error. 0 when every
// file is sound, else 1.
int RunTest(const std::vector<std::string>& paths);

}  // namespace tome::cli
