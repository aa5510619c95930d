// Small text functions that several parts of the viewer share: how chapter
// names compare (folded case, '_' as a blank), the check for a number typed
// as digits, and padding to a width in terminal columns.
#pragma once

#include <string>
#include <string_view>

namespace tome::viewer {

// Lower case, with '_' as a blank: names are compared and filtered so.
std::wstring Folded(std::wstring_view text);
bool AllDigits(std::wstring_view text);
// Text padded with blanks on the right, or on the left, to width columns.
std::wstring Padded(std::wstring text, int width);
std::wstring RightAligned(const std::wstring& text, int width);

}  // namespace tome::viewer
