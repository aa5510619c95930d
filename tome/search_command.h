// `tome search`: lines, or chapter names, that contain a text.
#pragma once

#include <string>

namespace tome::cli {

int RunSearch(const std::string& path, const std::string& pattern, bool ignoreCase, bool namesOnly);

}  // namespace tome::cli
