// The encodings a help text may be stored in (code page 437, Latin-1,
// UTF-8) and their conversion, through the C library's iconv, into wide
// characters for the viewer and into the terminal's own encoding for the
// commands that print text. Stored bytes are never changed in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tome::viewer {

// Auto decides per text: UTF-8 when the whole text is valid UTF-8, code
// page 437 otherwise (the usual encoding of DOS help texts).
enum class Encoding { Auto, Cp437, Latin1, Utf8 };

// "auto", "cp437", "latin1", "utf-8" (also "utf8", "ibm437", "iso-8859-1",
// any case); nothing for another name.
std::optional<Encoding> ParseEncoding(std::string_view name);
const char* EncodingName(Encoding encoding);  // "cp437", ...

bool IsValidUtf8(std::string_view bytes);
// The encoding that a text is read in: Auto resolved for this text.
Encoding ResolveEncoding(Encoding chosen, std::string_view bytes);

// The text as wide characters. A byte sequence that is not valid in the
// encoding becomes U+FFFD, one per byte, so nothing is lost silently and
// nothing stops the conversion.
std::wstring DecodeText(std::string_view bytes, Encoding encoding);

// The character set of the current LC_CTYPE locale ("UTF-8",
// "ANSI_X3.4-1968", ...), as iconv names it.
std::string LocaleCodeset();

// The text in the given character set. Characters that it lacks become
// their transliteration or '?'; invalid input bytes become '?'. A UTF-8
// text that is shown in UTF-8 comes out byte for byte.
std::string ConvertText(std::string_view bytes, Encoding encoding, const std::string& codeset);

}  // namespace tome::viewer
