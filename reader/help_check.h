// The full integrity check of a compressed help file behind `tome test`:
// the container as the reader checks it on opening, every block, and the
// index against the text, record by record, as the indexer would write it.
#pragma once

#include <functional>
#include <string>

#include "reader/help_file.h"

namespace tome {

// Called after each block with (blocks done, block count).
using CheckProgress = std::function<void(uint64_t, uint64_t)>;

// Checks an open file whole; the result is the first fault found. With the
// file's sums, the whole expanded file is compared with its sum too.
// textSum, when given, receives the sum of the whole expanded file.
Status CheckOpenHelpFile(HelpFile& file, const CheckProgress& progress = {}, uint64_t* textSum = nullptr);
// Opens path, then checks it whole.
Status CheckHelpFile(HelpFile& file, const std::string& path, const CheckProgress& progress = {});

}  // namespace tome
