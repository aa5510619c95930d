// Text made safe for a page: HTML escaping of everything a help file holds,
// wide characters as UTF-8, and percent-encoding of the parts of a URL
// (chapter names in links, search words).
#pragma once

#include <string>
#include <string_view>

#include "cli/text/text_encoding.h"

namespace tome::web {

// &, <, >, " and ' as character references, so the text is inert both
// between tags and inside a quoted attribute. Control characters other
// than tab become U+FFFD: a page must not carry them.
std::string EscapeHtml(std::string_view utf8);
// The same for decoded text.
std::string EscapeHtml(std::wstring_view text);

// Wide characters as UTF-8: the text module's.
using viewer::Utf8FromWide;

// Every byte other than A-Z a-z 0-9 - . _ ~ as %XX, so the result is one
// path segment or one query value whatever it held.
std::string EncodeUrlComponent(std::string_view bytes);

}  // namespace tome::web
