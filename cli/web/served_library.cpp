// The served list and its snapshots. A folder's entries are taken only when
// they are regular files whose resolved path lies inside the folder's own
// resolved path: a symbolic link out of a served folder is not served.
#include "cli/web/served_library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

namespace tome::web {

namespace {

// Without a buffer argument realpath allocates the result, so it is copied and freed here. An
// empty string stands for failure, such as a missing path or a dangling link; callers test for it
// before comparing prefixes.
std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Trailing slashes are skipped first: for "a/b/" end drops from 4 to 3, the slash is found at 1,
// and substr(2, 1) gives "b". A path without a slash is returned whole.
std::string BaseNameOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1));
}

bool HasHelpExtension(const std::string& name) {
    // Five characters are the least that leave a name before the four of the extension, so a bare
    // ".HLZ" does not count.
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 4);
    // The case is folded on a copy of the tail, so "guide.hlz" is accepted too. The unsigned char
    // parameter matters: toupper is undefined for negative values, which a plain char above 127
    // can have.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return tail == ".HLZ";
}

// The folder's help files, in name order; entries that lead out of it are
// left out.
std::vector<std::string> FolderFiles(const std::string& folder, const std::string& realFolder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    // A folder that cannot be opened counts as empty, so the rest of the list is still served.
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !HasHelpExtension(name)) continue;
        names.push_back(name);
    }
    closedir(listing);
    // readdir gives no fixed order. Sorting keeps the listing steady, and with it the "-2", "-3"
    // suffixes that List hands out by position.
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const std::string real = RealPath(path);
        struct stat info {};
        // The slash after the folder is part of the comparison: for "/srv/help" the first 10
        // characters must be "/srv/help/", so "/srv/helpers/A.HLZ" is refused although it begins
        // with the same text.
        if (real.empty() || real.compare(0, realFolder.size() + 1, realFolder + "/") != 0) continue;
        // The test runs on the resolved path, which leaves out folders, pipes and devices that
        // merely carry the extension.
        if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // The unresolved path is kept, so a link inside the folder is listed under its own name
        // and not its target's.
        kept.push_back(path);
    }
    return kept;
}

}  // namespace

std::string KeyOfName(const std::string& name) {
    std::string key;
    for (char byte : name) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        key.push_back(plain ? byte : '_');
    }
    // The underscore is put in front and the dot stays: ".A.HLZ" becomes "_.A.HLZ". An empty name
    // becomes "_", so a key has at least one character, as the routes' key pattern requires.
    if (key.empty() || key[0] == '.') key.insert(key.begin(), '_');
    return key;
}

ServedLibrary::ServedLibrary(std::vector<std::string> paths, viewer::Encoding textEncoding)
    : encoding(textEncoding) {
    for (std::string& path : paths) {
        Argument argument;
        struct stat info {};
        // Whether an argument is a folder is settled once, here. A path that does not exist yet is
        // kept as a file, and Snapshot reports it as gone until it appears.
        argument.folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (argument.folder) {
            // Slashes at the end are dropped because FolderFiles joins with its own; the size test
            // keeps "/" itself from becoming empty.
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            argument.realFolder = RealPath(path);
        }
        // The move comes last, since stat and RealPath above still read the path.
        argument.path = std::move(path);
        arguments.push_back(std::move(argument));
    }
}

std::vector<ServedFile> ServedLibrary::List() const {
    std::vector<ServedFile> files;
    std::set<std::string> keys;
    auto add = [&](const std::string& path) {
        ServedFile file;
        file.path = path;
        file.name = BaseNameOf(path);
        // Different names can meet in one key: "a b.HLZ" and "a_b.HLZ" both give "a_b.HLZ", and
        // the second becomes "a_b.HLZ-2". The suffix is added to the base each time, so a third
        // gets "-3" and not "-2-3".
        const std::string base = KeyOfName(file.name);
        file.key = base;
        for (int n = 2; keys.count(file.key) > 0; ++n)
            file.key = base + "-" + std::to_string(n);
        keys.insert(file.key);
        files.push_back(std::move(file));
    };
    for (const Argument& argument : arguments) {
        if (!argument.folder) {
            add(argument.path);
            continue;
        }
        // A folder that could not be resolved at construction has no prefix to check its entries
        // against, so none of them is listed.
        if (argument.realFolder.empty()) continue;
        for (const std::string& path : FolderFiles(argument.path, argument.realFolder))
            add(path);
    }
    return files;
}

bool ServedLibrary::Find(const std::string& key, ServedFile& file) const {
    // The list is built anew for each lookup, so a key is matched against what the folders hold
    // now. On false the caller's file is left untouched.
    for (ServedFile& each : List()) {
        if (each.key == key) {
            file = std::move(each);
            return true;
        }
    }
    return false;
}

Status ServedLibrary::Snapshot(const ServedFile& file, std::shared_ptr<const HelpSnapshot>& snapshot) const {
    // The identity is taken before the file is opened and serves as the test of the cached
    // snapshot, so an unchanged file costs no reopening.
    FileIdentity now;
    if (!IdentifyFile(file.path, now)) {
        std::lock_guard<std::mutex> hold(cacheLock);
        // Dropping the entry frees the cache's hold on a vanished file; requests still using that
        // snapshot keep it alive through their own pointer.
        cache.erase(file.path);
        Status gone;
        gone.code = StatusCode::OpenFailed;
        gone.systemError = ENOENT;
        return gone;
    }
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        auto found = cache.find(file.path);
        if (found != cache.end() && found->second->Identity() == now) {
            snapshot = found->second;
            return {};
        }
    }
    // Opened outside the lock: a large index takes a while, and requests
    // for the other files go on meanwhile. Two requests may both open a
    // changed file; the later one's snapshot stays.
    std::shared_ptr<const HelpSnapshot> opened;
    Status status = HelpSnapshot::Open(file.path, encoding, opened);
    // A failed open leaves the cache as it was. An older entry does no harm there, since its
    // identity no longer equals the file's and the next request tries again.
    if (!status.Ok()) return status;
    std::lock_guard<std::mutex> hold(cacheLock);
    cache[file.path] = opened;
    snapshot = std::move(opened);
    return {};
}

}  // namespace tome::web
