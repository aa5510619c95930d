// The header check shared by every reader of compressed help files.
#include "format/container_format.h"

namespace tome {

HeaderFault CheckHeader(const CompressedHeader& header, HeaderCheck check) {
    if (header.blockCount == 0)
        return check == HeaderCheck::Strict ? HeaderFault::NoBlocks : HeaderFault::None;
    if (header.blockSize == 0 || header.blockSize > MaxDecodableBlockSize) return HeaderFault::BlockSize;
    if (header.lastBlockSize == 0 || header.lastBlockSize > header.blockSize)
        return HeaderFault::LastBlockSize;
    return HeaderFault::None;
}

}  // namespace tome
