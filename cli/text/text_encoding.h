// The terminal's side of a help text's encoding: the text as wide characters
// for the viewer, and in the locale's own character set for the commands
// that print it (through the C library's iconv). Which encoding a text is in
// and its conversion to UTF-8 are the library's (<tome/text.h>).
#pragma once

#include <string>
#include <string_view>

#include <tome/text.h>

namespace tome::viewer {

using Encoding = TextEncoding;

// The encoding an option names, as ParseTextEncoding reads it; Auto for an
// empty or unknown name (the options' choices let no unknown name through).
Encoding EncodingOrAuto(std::string_view name);

// The text as wide characters (DecodeToUtf32): a byte sequence that is not
// valid UTF-8 becomes U+FFFD, one per byte, so nothing is lost silently and
// nothing stops the conversion.
std::wstring DecodeText(std::string_view bytes, Encoding encoding);

// Wide characters (UTF-32 on Linux) as UTF-8; a value that is no character
// (a surrogate, beyond U+10FFFF) becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// The character set of the current LC_CTYPE locale ("UTF-8",
// "ANSI_X3.4-1968", ...), as iconv names it.
std::string LocaleCodeset();

// The text in the given character set. Characters that it lacks become
// their transliteration or '?'; invalid input bytes become '?' (U+FFFD in
// UTF-8). A UTF-8 text that is shown in UTF-8 comes out byte for byte.
std::string ConvertText(std::string_view bytes, Encoding encoding, const std::string& codeset);

}  // namespace tome::viewer
