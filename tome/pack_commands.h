// `tome pack` and `tome unpack`: the same bytes as TOMEPK and TOMEUN, with
// no intermediate files beside the input, and - for the standard streams.
#pragma once

#include <string>

namespace tome::cli {

struct PackOptions {
    std::string input;          // "-" for standard input
    std::string output;         // "-" for standard output; empty: BaseName(input) + ".HLZ"
    int blockUnits = 0;         // 0: 6000-byte blocks; else units of 1024 bytes
    int jobs = 0;               // threads for the encoder; 0: the programs' own choice
    bool lineFeedEnds = false;  // a line feed alone ends a line too
    bool best = false;          // the optimal parse instead of TOMEPK's bytes
};

struct UnpackOptions {
    std::string input;
    std::string output;         // "-" for standard output; empty: BaseName(input) + ".HLP"
    int jobs = 0;               // threads for the decoder; 0: the programs' own choice
    bool lineFeedEnds = false;  // lines end with a line feed alone
};

int RunPack(const PackOptions& options);
int RunUnpack(const UnpackOptions& options);

}  // namespace tome::cli
