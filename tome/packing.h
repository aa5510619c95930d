// What tome needs around the library's pack and unpack calls: anonymous
// memory files for a text that must be changed or read whole first, and
// reading them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tome::cli {

// An anonymous in-memory file; owns its descriptor.
struct MemoryFile {
    int handle = -1;
    MemoryFile();  // handle < 0 when the system refused
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};

// Reads what is left of descriptor from into a new memory file. With
// lineFeedEnds, a line feed that no carriage return precedes gets one, so a
// text with LF line ends reads exactly like the same text with CR LF.
bool CopyIntoMemory(int from, MemoryFile& into, bool lineFeedEnds, std::string& error);

// The whole content of a memory file.
bool ReadMemoryFile(const MemoryFile& file, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace tome::cli
