// What the program tests of tome share: running tome, packing a fixture with
// TOMEPK, and the attributes of files they look at.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/terminal_run.h"
#include "tests/test_support.h"

namespace tome::test {

// What `tome test` says of a sound file without checksums, and with them.
inline const std::string StructureOnly =
    "OK (structure only: no checksums, changed text bytes cannot be detected)";
inline const std::string ChecksumsVerified = "OK (checksums verified)";

inline std::string TomePath() {
    return TOME_PATH;
}

inline RunResult Tome(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return RunProgram(TomePath(), args, options);
}

inline TerminalResult TomeInTerminal(const std::vector<std::string>& args,
                                     const TerminalOptions& options = {}) {
    return RunInTerminal(TomePath(), args, options);
}

// The text packed by TOMEPK as dir/NAME.HLZ; its path.
inline std::string PackWithTomepk(const ScratchDir& dir, const std::string& text,
                                  const std::string& name = "HELP") {
    WriteFileText(dir / (name + ".TXT"), text);
    RunOptions options;
    options.cwd = dir.path;
    RunResult run = RunProgram(TomepkPath(), {name + ".TXT"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return dir / (name + ".HLZ");
}

inline struct stat StatOf(const std::string& path, bool followLinks = true) {
    struct stat info {};
    const int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    EXPECT_EQ(result, 0) << path;
    return info;
}

inline bool IsRoot() {
    return geteuid() == 0;
}

}  // namespace tome::test
