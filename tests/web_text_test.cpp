// The escaping that keeps a help file's bytes inert in a page, and the keys
// that stand for served files in URLs and export folders.
#include <gtest/gtest.h>

#include "cli/web/html_text.h"
#include "cli/web/served_library.h"

namespace {

using tome::web::EncodeUrlComponent;
using tome::web::EscapeHtml;
using tome::web::KeyOfName;
using tome::web::Utf8FromWide;

TEST(WebTextTest, MarkupFromAFileStaysText) {
    const struct {
        std::wstring text;
        std::string html;
    } cases[] = {
        {L"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {L"\"><img src=x onerror=y>", "&quot;&gt;&lt;img src=x onerror=y&gt;"},
        {L"' onmouseover='x", "&#39; onmouseover=&#39;x"},
        {L"&amp; stays &amp;", "&amp;amp; stays &amp;amp;"},
        {L"\x1b[31m\x7f\tend", "\xEF\xBF\xBD[31m\xEF\xBF\xBD\tend"},  // controls but tab are no page text
        {L"\u2554\u2550\u2557", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
    };
    // Each case runs through both overloads, the wide string and its UTF-8 form, and both must
    // give the same bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeHtml(c.text), c.html);
        EXPECT_EQ(EscapeHtml(Utf8FromWide(c.text)), c.html);
    }
}

TEST(WebTextTest, WideCharactersThatAreNoCharacterBecomeReplacement) {
    // 0xD800 is a lone surrogate and 0x110000 lies one past the last code point, 0x10FFFF, so each
    // becomes one U+FFFD (EF BF BD). 0x1F600 is valid and takes four bytes.
    const std::wstring text = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                               static_cast<wchar_t>(0x1F600)};
    EXPECT_EQ(Utf8FromWide(text), "a\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(WebTextTest, UrlComponentsCannotBreakOutOfTheirSegment) {
    EXPECT_EQ(EncodeUrlComponent("Block_size"), "Block_size");
    // Dots pass unchanged, but the slash after them becomes %2F, so "../a" stays a single path
    // segment.
    EXPECT_EQ(EncodeUrlComponent("../a b/?#&\"<"), "..%2Fa%20b%2F%3F%23%26%22%3C");
    // The explicit length 2 keeps the NUL byte, where a plain literal would end the string at it.
    EXPECT_EQ(EncodeUrlComponent(std::string("\x00\xff", 2)), "%00%FF");
}

// Replacement goes byte by byte: the two UTF-8 bytes C3 A9 give two underscores. A leading dot is
// kept behind an added underscore, and an empty name still yields a key.
TEST(WebTextTest, KeysAreSafeNamesThatAreNeverDotOrDotDot) {
    const struct {
        std::string name, key;
    } cases[] = {
        {"MANUAL.HLZ", "MANUAL.HLZ"},
        {"..", "_.."},
        {".hidden.HLZ", "_.hidden.HLZ"},
        {"a b/c\\d%2F.HLZ", "a_b_c_d_2F.HLZ"},
        {"", "_"},
        {"<img src=x>.HLZ", "_img_src_x_.HLZ"},
        {"caf\xC3\xA9.HLZ", "caf__.HLZ"},
        {"x-y_z.1.hlz", "x-y_z.1.hlz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyOfName(c.name), c.key) << c.name;
}

}  // namespace
