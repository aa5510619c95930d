// The reader's record of a damaged block as the public API gives it.
#pragma once

#include <tome/tome.h>

#include "reader/damage_survey.h"

namespace tome {

inline DamagedBlock PublicDamage(const BlockDamage& damage) {
    DamagedBlock out;
    out.block = damage.block;
    out.fault = damage.fault;
    out.start = damage.start;
    out.end = damage.end;
    out.inIndex = damage.inIndex;
    out.textStart = damage.textStart;
    out.textEnd = damage.textEnd;
    out.chapters = damage.chapters;
    return out;
}

}  // namespace tome
