// The text copy check of the fuzz targets.
#include "fuzz/text_copy_check.h"

#include <algorithm>
#include <string>

#include "format/container_format.h"
#include "expander/tomeun_phases.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/line_model.h"
#include "fuzz/scratch_dir.h"

namespace tome::fuzz {

void CheckTextCopy(const std::vector<uint8_t>& indexed) {
    FUZZ_CHECK(!indexed.empty());
    const std::string& dir = ScratchDir();
    WriteWholeFile(dir + "/X.HLC", indexed.data(), indexed.size());
    CopyTextOrStop(dir + "/X.HLC", dir + "/X.HLP");

    uint8_t record[27] = {};
    std::copy(indexed.begin(), indexed.begin() + std::min<size_t>(indexed.size(), sizeof record), record);
    const uint32_t textOffset = LoadLe32(record + 21);
    std::vector<std::string> lines;
    if (textOffset < indexed.size())
        lines = SplitLines(indexed.data() + textOffset, indexed.size() - textOffset, 254);
    std::vector<uint8_t> expected;
    for (const std::string& line : lines) {
        expected.insert(expected.end(), line.begin(), line.end());
        expected.push_back('\r');
        expected.push_back('\n');
    }
    FUZZ_CHECK(ReadWholeFile(dir + "/X.HLP") == expected);
}

}  // namespace tome::fuzz
