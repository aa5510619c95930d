#include "expander/decompress_file.h"

namespace tome {

void DecompressFile(const std::string&, const std::string&) {}

}  // namespace tome
