// Where the pages of a site are, for the server (absolute paths under "/")
// and for the static export (relative file names that work from file:// and
// on any static host). Every link on a page comes from here.
#pragma once

#include <cstdint>
#include <string>

namespace tome::web {

struct SiteLinks {
    bool exported = false;  // the static export: relative links to .html files
    std::string root;       // server: "/"; export: "" at the top, "../" in a file's folder

    static SiteLinks Server() { return {false, "/"}; }
    static SiteLinks Export(int depth) {
        std::string up;
        for (int i = 0; i < depth; ++i)
            up += "../";
        return {true, up};
    }

    std::string Library() const { return exported ? root + "index.html" : root; }
    std::string Asset(const std::string& name) const {
        return exported ? root + name : root + "static/" + name;
    }
    std::string Contents(const std::string& key) const {
        return exported ? root + key + "/index.html" : root + "f/" + key + "/";
    }
    std::string Chapter(const std::string& key, uint32_t number) const {
        return exported ? root + key + "/" + std::to_string(number) + ".html"
                        : root + "f/" + key + "/" + std::to_string(number);
    }
    // The search of one file, or of the whole library when key is empty;
    // the export has one search page for everything.
    std::string Search(const std::string& key) const {
        if (exported) return root + "search.html";
        return key.empty() ? root + "search" : root + "f/" + key + "/search";
    }
    // The name search a page's search box asks as the user types (server
    // only; the export reads its index).
    std::string NameSearch(const std::string& key) const { return root + "api/f/" + key + "/names"; }
};

}  // namespace tome::web
