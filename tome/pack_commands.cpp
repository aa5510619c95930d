// `tome pack` and `tome unpack` (not yet written).
#include "tome/pack_commands.h"

#include "tome/cli_support.h"

namespace tome::cli {

int RunPack(const PackOptions&) {
    PrintError("pack: not available yet");
    return ExitFault;
}

int RunUnpack(const UnpackOptions&) {
    PrintError("unpack: not available yet");
    return ExitFault;
}

}  // namespace tome::cli
