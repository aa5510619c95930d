// Packing and unpacking without files beside the input: the indexing phase
// and the container writer of TOMEPK, and the container reader and text copy
// of TOMEUN, run unchanged on anonymous in-memory files (memfd), so that
// tome writes the very bytes those programs write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tome::cli {

struct PhaseResult {
    bool ok = false;
    std::string message;  // the phase's own message when it failed
    std::string screen;   // everything the phases wrote to their screen
};

// An anonymous in-memory file; owns its descriptor. Its name for opening
// again is /proc/self/fd/N.
struct MemoryFile {
    int handle = -1;
    MemoryFile();  // handle < 0 when the system refused
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string Name() const;
};

// Reads what is left of descriptor from into a new memory file. With
// lineFeedEnds, a line feed that no carriage return precedes gets one, so a
// text with LF line ends reads exactly like the same text with CR LF.
bool CopyIntoMemory(int from, MemoryFile& into, bool lineFeedEnds, std::string& error);

// Indexes the plain help text inputName and compresses it in blocks of
// blockSize bytes into packed (its previous content is replaced). threads
// above 0 sets the phases' thread count (TOME_THREADS); 0 keeps their own
// choice. The bytes never depend on it.
PhaseResult PackHelpText(const std::string& inputName, uint16_t blockSize, unsigned threads,
                         MemoryFile& packed);

// Expands the compressed help file inputName and copies its text, every line
// ended by CR LF, into text.
PhaseResult UnpackHelpText(const std::string& inputName, unsigned threads, MemoryFile& text);

// The whole content of a memory file.
bool ReadMemoryFile(const MemoryFile& file, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace tome::cli
