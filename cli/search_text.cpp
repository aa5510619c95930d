// The conversion is the one a terminal gets (viewer/text_encoding.h), with
// the locale's character set as the target; text that is plain ASCII is the
// same in every encoding and skips it.
#include "cli/search_text.h"

#include <algorithm>
#include <clocale>

#include "cli/show_output.h"
#include "cli/text/text_encoding.h"

namespace tome::cli {

namespace {

bool IsUtf8Name(const std::string& codeset) {
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "utf8";
}

bool IsAsciiName(const std::string& codeset) {
    return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII" || codeset == "646";
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

viewer::Encoding ChosenEncoding() {
    return viewer::EncodingOrAuto(CommandDisplayOptions().encoding);
}

}  // namespace

// The locale is the program's (main takes the user's): patterns are typed
// in its character set.
SearchText::SearchText(bool storedWhenAscii) {
    codeset = viewer::LocaleCodeset();
    // Patterns typed under a locale of plain ASCII are still UTF-8 bytes
    // when they hold anything else: the terminal sends what it has.
    if (IsAsciiName(codeset)) codeset = "UTF-8";
    stored = storedWhenAscii && IsUtf8Name(codeset);
}

std::string_view SearchText::ForMatching(std::string_view bytes) {
    if (stored || IsAscii(bytes)) return bytes;
    converted = viewer::ConvertText(bytes, ChosenEncoding(), codeset);
    return converted;
}

}  // namespace tome::cli
