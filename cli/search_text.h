// The text that `tome search` matches: a line or a chapter name as
// --encoding reads it (the auto rule when it is not given), converted into
// the character set of the user's locale, the one the patterns were typed
// in; under a locale of plain ASCII (the C locale) into UTF-8. Where the
// output goes plays no part in it.
#pragma once

#include <string>
#include <string_view>

namespace tome::cli {

class SearchText {
  public:
    // storedWhenAscii: the matcher decides on stored bytes as it would on
    // their UTF-8 conversion (fixed strings of ASCII characters only: they
    // see only ASCII bytes, which every encoding here keeps as they are, and
    // never a byte of a converted character).
    explicit SearchText(bool storedWhenAscii);

    // True when stored bytes are matched as they are (no conversion at all).
    bool Stored() const { return stored; }
    // The text to match for stored bytes; valid until the next call.
    std::string_view ForMatching(std::string_view bytes);

  private:
    std::string codeset;
    bool stored = false;
    std::string converted;
};

}  // namespace tome::cli
