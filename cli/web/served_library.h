// The files a server or an export shows: the help files named on the command
// line and the ".HLZ" files found directly in the folders named there. Each
// has a key, its name made safe for a URL and a file name, by which pages
// address it; a key is resolved only to a file of this list, so no URL
// reaches anything else.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/web/help_snapshot.h"

namespace tome::web {

struct ServedFile {
    std::string key;   // unique in the list: letters, digits, '.', '_', '-'
    std::string path;  // as opened
    std::string name;  // its own name, for the page (may hold anything)
};

// The name as a key: bytes other than A-Z a-z 0-9 . _ - become '_', and a
// leading '.' too, so that a key is never "." or ".." nor hidden.
std::string KeyOfName(const std::string& name);

class ServedLibrary {
  public:
    // arguments: files and folders. A folder is read again at every listing,
    // so files put into it later are served too.
    ServedLibrary(std::vector<std::string> arguments, viewer::Encoding encoding);

    // Every file served now, in command-line order (a folder's files in
    // name order); keys made unique by "-2", "-3", ... in that order.
    std::vector<ServedFile> List() const;
    // The file with this key, or false.
    bool Find(const std::string& key, ServedFile& file) const;

    // The file as it is on disk now: reopened when it was replaced or
    // changed since the last request, nothing (status NotFound-like
    // OpenFailed) when it is gone.
    Status Snapshot(const ServedFile& file, std::shared_ptr<const HelpSnapshot>& snapshot) const;

    viewer::Encoding ChosenEncoding() const { return encoding; }

  private:
    struct Argument {
        std::string path;
        bool folder = false;
        std::string realFolder;  // a folder's own resolved path
    };
    std::vector<Argument> arguments;
    viewer::Encoding encoding;

    mutable std::mutex cacheLock;
    mutable std::map<std::string, std::shared_ptr<const HelpSnapshot>> cache;  // by path
};

}  // namespace tome::web
