// The block-size switch of TOMEPK's command line: "/" followed by 1 to 15,
// the block size in units of 1024 bytes. Only the two characters after the
// slash count, so "/123" selects 12 and "/$F" (hexadecimal) selects 15.
#pragma once

#include <cstdint>
#include <string_view>

#include <tome/format_limits.h>

namespace tome {

// The units, their range and the default block size when no switch is
// given (6000 bytes, not 6 x 1024) are the format's (<tome/format_limits.h>).

// Converts text to an integer: leading blanks are skipped, then an optional
// '+' or '-', then either decimal digits or '$' and hexadecimal digits, up to
// the end of the text. Returns false for an empty text or any other character.
bool ConvertInteger(std::string_view text, int32_t& value);

// Applies the second command-line argument. An argument that does not start
// with '/' (an absent one counts as empty) leaves blockSizeSetting alone and
// is accepted. Returns false when the switch is invalid ("Invalid block size"),
// leaving blockSizeSetting unchanged.
bool ApplyBlockSizeSwitch(std::string_view argument, uint16_t& blockSizeSetting);

}  // namespace tome
