// The viewer's shared text functions (see viewer_strings.h).
#include "cli/viewer/viewer_strings.h"

#include <algorithm>
#include <cwctype>

#include "cli/viewer/display_text.h"

namespace tome::viewer {

// Each character gives exactly one, so positions in the folded and the original text agree, which
// CompleteChapter needs.
std::wstring Folded(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c == L'_') c = L' ';
    }
    return folded;
}

// Empty text is not a number, and only the digits 0 to 9 count.
bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Text already wider than width comes back uncut.
std::wstring Padded(std::wstring text, int width) {
    int have = TextWidth(text);
    if (have < width) text.append(static_cast<size_t>(width - have), L' ');
    return text;
}

// "42" in 5 columns gets three blanks in front.
std::wstring RightAligned(const std::wstring& text, int width) {
    int have = TextWidth(text);
    return have < width ? std::wstring(static_cast<size_t>(width - have), L' ') + text : text;
}

}  // namespace tome::viewer
