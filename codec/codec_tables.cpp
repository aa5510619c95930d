// The CodecState record's lifetime: the tables are taken from the heap once,
// when the record is made, and reused for every block coded with it.
#include "codec/codec_tables.h"

namespace tome {

CodecState::CodecState() : tables(std::make_unique<CodecTables>()) {}

CodecState::~CodecState() = default;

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
