// `tome pack` and `tome unpack`: the same bytes as TOMEPK and TOMEUN, for
// any number of files, with the habits of gzip: -c, -f, -k, -q, -v, outputs
// named after the whole input name, an existing file never replaced without
// -f, the input's mode and times kept.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tome::cli {

struct PackOptions {
    std::vector<std::string> inputs;  // "-" for standard input
    std::string output;               // -o: "-" for standard output; empty: named after the input
    bool toStdout = false;            // -c
    bool keep = false;                // -k: accepted; the input is always kept
    CommonFlags flags;
    std::string blockUnits;       // -b as typed: 1..15 units of 1024 bytes; empty: 6000-byte blocks
    std::string jobs;             // -j as typed: coding threads; empty: every hardware thread
    bool lineFeedEnds = false;    // --lf: a line feed alone ends a line too
    bool bytesAsTheyAre = false;  // --crlf: no line feed detection
    bool strict = false;          // --strict: refuse a text that would change
    bool best = false;            // --best: the optimal parse instead of TOMEPK's bytes
    bool checksum = false;        // --checksum: a checksum trailer after the last block
};

struct UnpackOptions {
    std::vector<std::string> inputs;
    std::string output;
    bool toStdout = false;
    bool keep = false;
    CommonFlags flags;
    std::string jobs;
    bool lineFeedEnds = false;  // --lf: lines end with a line feed alone
    bool keepGoing = false;     // --keep-going: the text of every sound block of a damaged file
};

int RunPack(const PackOptions& options);
int RunUnpack(const UnpackOptions& options);

void AddPackCommand(CLI::App& app, CommandRun& chosen);
void AddUnpackCommand(CLI::App& app, CommandRun& chosen);

// The default output: the input's name without its last extension, then
// extension ("notes.txt" gives "notes.HLZ", ".hidden.txt" ".hidden.HLZ"; a
// name without an extension, or a hidden file's leading dot, keeps the whole
// name).
std::string OutputName(const std::string& input, const char* extension);

}  // namespace tome::cli
