// --json output: one document per run on standard output. Names and text
// are bytes of the help file; what is not UTF-8 in them is written as
// U+FFFD, since a JSON string holds characters, not bytes.
#pragma once

#include <nlohmann/json.hpp>

namespace tome::cli {

using Json = nlohmann::ordered_json;

// Writes the document and a line feed; false once standard output failed.
bool WriteJson(const Json& document);

}  // namespace tome::cli
