// Conversion of the block-size switch. The number is short (two characters),
// so the conversion cannot overflow; it still bounds its value so that a
// longer text handed to ConvertInteger stays defined.
#include "indexer/block_size_switch.h"

namespace tome {

namespace {

int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d < base ? d : -1;
}

}  // namespace

bool ConvertInteger(std::string_view text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == text.size()) return false;  // no digits at all
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int d = DigitValue(text[i], base);
        if (d < 0) return false;
        magnitude = magnitude * base + d;
        if (magnitude > INT32_MAX) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool ApplyBlockSizeSwitch(std::string_view argument, uint16_t& blockSizeSetting) {
    if (argument.empty() || argument[0] != '/') return true;
    int32_t units = 0;
    if (!ConvertInteger(argument.substr(1, 2), units)) return false;
    if (units < MinBlockUnits || units > MaxBlockUnits) return false;
    blockSizeSetting = static_cast<uint16_t>(units * BlockUnit);
    return true;
}

}  // namespace tome
