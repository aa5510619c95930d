// A scratch folder for the fuzz targets that work on files: made once per
// process (in /dev/shm when it exists, so the runs stay off the disk) and
// removed with its files when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tome::fuzz {

// The path of the process's scratch folder, made on the first call.
const std::string& ScratchDir();

// Whole-file helpers; a failure aborts, since a target cannot go on without them.
void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Sends standard output to /dev/null: the phases write their progress there,
// which would only slow the fuzzer down and fill its log.
void SilenceScreen();

}  // namespace tome::fuzz
