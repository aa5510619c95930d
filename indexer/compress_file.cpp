#include "indexer/compress_file.h"

namespace tome {

void CompressFile(const std::string&, const std::string&, uint16_t, int32_t) {}

}  // namespace tome
