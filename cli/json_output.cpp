// The one writer of tome's JSON documents.
#include "cli/json_output.h"

#include "cli/cli_support.h"

namespace tome::cli {

bool WriteJson(const Json& document) {
    std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return WriteOutput(text);
}

}  // namespace tome::cli
