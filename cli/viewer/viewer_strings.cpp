// The viewer's shared text functions (see viewer_strings.h).
#include "cli/viewer/viewer_strings.h"

#include <algorithm>
#include <cwctype>

#include "cli/viewer/display_text.h"

namespace tome::viewer {

std::wstring Folded(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c == L'_') c = L' ';
    }
    return folded;
}

bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

std::wstring Padded(std::wstring text, int width) {
    int have = TextWidth(text);
    if (have < width) text.append(static_cast<size_t>(width - have), L' ');
    return text;
}

std::wstring RightAligned(const std::wstring& text, int width) {
    int have = TextWidth(text);
    return have < width ? std::wstring(static_cast<size_t>(width - have), L' ') + text : text;
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    for (wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace tome::viewer
