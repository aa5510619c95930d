// The two files every page uses: one small stylesheet and one small script,
// served as files (never inline, so the pages' policy can forbid inline
// script) and written beside the pages by the export.
#pragma once

#include <string_view>

namespace tome::web {

extern const std::string_view StyleSheet;  // tome.css
extern const std::string_view PageScript;  // tome.js

}  // namespace tome::web
