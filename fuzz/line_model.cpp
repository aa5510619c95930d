// The line reader's rules: a carriage return ends a line and takes a line
// feed right after it along; a line stops at maximum characters, leaving its
// line end for the next call; at the end of the file a gathered line loses
// one trailing character 26, and a call that gathers nothing (or only that
// 26) gives the end of the file. A carriage return that is the file's last
// byte ends the file, not a line of its own.
#include "fuzz/line_model.h"

namespace tome::fuzz {

namespace {
constexpr uint8_t Cr = 13, Lf = 10, EndOfText = 26;
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size, size_t maximum) {
    std::vector<std::string> lines;
    size_t p = 0;
    for (;;) {
        std::string line;
        bool ended = false;  // cut by a line end or by the maximum, not by the end of the file
        while (line.size() < maximum) {
            if (p == size) break;
            uint8_t b = data[p++];
            if (b == Cr) {
                if (p == size) break;  // the byte after it is missing: end of file
                if (data[p] == Lf) ++p;
                ended = true;
                break;
            }
            line.push_back(static_cast<char>(b));
        }
        if (line.size() == maximum) ended = true;
        if (!ended) {
            if (!line.empty() && static_cast<uint8_t>(line.back()) == EndOfText) line.pop_back();
            if (line.empty()) return lines;
        }
        lines.push_back(line);
        if (!ended) return lines;
    }
}

}  // namespace tome::fuzz
