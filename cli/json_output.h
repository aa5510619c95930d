// --json output: one document per run on standard output. Chapter names go
// in read with --encoding (NameInUtf8); text that is not UTF-8 is written
// with U+FFFD, since a JSON string holds characters, not bytes.
#pragma once

#include <nlohmann/json.hpp>

namespace tome::cli {

using Json = nlohmann::ordered_json;

// Writes the document and a line feed; false once standard output failed.
bool WriteJson(const Json& document);

}  // namespace tome::cli
