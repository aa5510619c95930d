// The CodecState record's lifetime: the tables its role needs are taken from
// the heap once, when the record is made, and reused for every block coded
// with it.
#include "codec/codec_tables.h"

namespace tome {

CodecState::CodecState() : CodecState(CodecRole::Decoder) {}

CodecState::CodecState(CodecRole role)
    : tables(std::make_unique<CodecTables>()),
      trees(role == CodecRole::Encoder ? std::make_unique<MatchTables>() : nullptr) {}

CodecState::~CodecState() = default;

std::unique_ptr<CodecState[]> MakeCodecStates(size_t count, CodecRole role) {
    auto states = std::make_unique<CodecState[]>(count);
    if (role == CodecRole::Encoder) {
        for (size_t i = 0; i < count; ++i)
            states[i].trees = std::make_unique<MatchTables>();
    }
    return states;
}

void BeginCodecBlock(CodecState& state) {
    state.putBuf = 0;
    state.putCount = 0;
    state.bitBuf = 0;
    state.bitCount = 0;
    state.bitsTaken = 0;
    state.matchPos = 0;
    state.matchLen = 0;
}

}  // namespace tome
