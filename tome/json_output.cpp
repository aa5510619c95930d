// The one writer of tome's JSON documents.
#include "tome/json_output.h"

#include "tome/cli_support.h"

namespace tome::cli {

bool WriteJson(const Json& document) {
    std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return WriteOutput(text);
}

}  // namespace tome::cli
