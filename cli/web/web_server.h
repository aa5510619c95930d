// The HTTP side of `tome serve`: the routes of the pages, the assets and
// /api/, the headers every answer carries, and the conditional requests.
// Served with cpp-httplib's thread pool; each request builds its answer on
// its own thread from the file's current snapshot.
#pragma once

#include <memory>
#include <string>

#include "cli/web/served_library.h"

namespace httplib {
class Server;
}

namespace tome::web {

// Adds every route to server; library must outlive it.
void AddRoutes(httplib::Server& server, const ServedLibrary& library);

}  // namespace tome::web
