// Escaping for pages and URLs. The escaping is the only thing that stands
// between a hostile help file and the reader's browser, so it is applied to
// every name and line on the way out, never to parts of them.
#include "cli/web/html_text.h"

#include <cstdint>

#include <tome/text.h>

namespace tome::web {

namespace {

// Appends the escape of one ASCII character, or false when it needs none.
bool AppendEscape(std::string& out, uint32_t c) {
    switch (c) {
        case '&':
            out += "&amp;";
            return true;
        case '<':
            out += "&lt;";
            return true;
        case '>':
            out += "&gt;";
            return true;
        case '"':
            out += "&quot;";
            return true;
        case '\'':
            out += "&#39;";
            return true;
        default:
            break;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
        out += "\xEF\xBF\xBD";
        return true;
    }
    return false;
}

}  // namespace

std::string EscapeHtml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    for (char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        if (!AppendEscape(out, c)) out.push_back(byte);
    }
    return out;
}

std::string EscapeHtml(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code >= 0x80 || !AppendEscape(out, code)) AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::string EncodeUrlComponent(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(byte);
        } else {
            out.push_back('%');
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    return out;
}

}  // namespace tome::web
