// Routes. A URL names a file only by its key in the served list, and a
// chapter by its number or name within that file; anything else, and any
// key not in the list (whatever "..", slashes or encoded slashes it holds),
// is a 404. Each answer that shows a file carries an ETag made from the
// file's identity (device, inode, size, modification time), the tool's
// version and the request, and the file's modification time as
// Last-Modified, so a browser's revalidation costs no expansion.
#include "cli/web/web_server.h"

#include <ctime>
#include <functional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/web/command_documents.h"
#include "cli/web/help_pages.h"
#include "cli/web/page_frame.h"
#include "cli/web/search_page.h"
#include "cli/web/web_assets.h"

namespace tome::web {

namespace {

const char* const HtmlType = "text/html; charset=utf-8";
const char* const JsonType = "application/json; charset=utf-8";

// The division drops the fraction, as HTTP dates hold whole seconds: 1'500'000'000 gives "Thu, 01
// Jan 1970 00:00:01 GMT". Two changes within one second therefore share a date, and only the ETag,
// which uses the full nanoseconds, tells them apart.
std::string HttpDate(int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    std::tm parts{};
    // gmtime_r fills a local struct, where gmtime would share one buffer between requests served
    // at the same time.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The validators of an answer made from these file versions.
struct Validators {
    // The quotes are part of the value, as the ETag header requires them.
    std::string tag;
    // Empty when no file version stands behind the answer; the Last-Modified header is then left
    // out.
    std::string modified;
};

// Everything that may change the answer goes into one string, which is then hashed: version, path,
// parameters and each file's identity. The newlines keep neighbouring fields apart. Path and
// parameters matter because two searches of the same file have different answers. With no
// versions, as for the stylesheet and script, the library version is what tells an old copy from a
// new one.
Validators ValidatorsOf(const std::vector<FileIdentity>& versions, const httplib::Request& request) {
    std::string basis = std::string(LibraryVersion()) + "\n" + request.path;
    for (const auto& [name, value] : request.params)
        basis += "\n" + name + "=" + value;
    int64_t newest = 0;
    for (const FileIdentity& version : versions) {
        basis += "\n" + std::to_string(version.device) + ":" + std::to_string(version.inode) + ":" +
                 std::to_string(version.size) + ":" + std::to_string(version.modifiedNs);
        // An answer made from several files is dated by the latest change among them.
        newest = std::max(newest, version.modifiedNs);
    }
    char tag[32];
    // The buffer holds two quotes, 16 hex digits of a 64-bit hash and the end mark, 19 bytes in
    // all. std::hash need only agree within one run of the program; a tag that differs after a
    // restart merely costs a full answer.
    std::snprintf(tag, sizeof tag, "\"%016zx\"", std::hash<std::string>{}(basis));
    return {tag, newest > 0 ? HttpDate(newest) : ""};
}

// Sets the validators; true when the client's copy is current (the answer
// is then 304 without a body).
bool NotModified(const httplib::Request& request, httplib::Response& response, const Validators& validators) {
    // The headers are set before any comparison, so a 304 carries them as well as a full answer.
    response.set_header("ETag", validators.tag);
    if (!validators.modified.empty()) response.set_header("Last-Modified", validators.modified);
    // This lets the browser keep a copy but makes it ask before each use, which is how a changed
    // file shows at the next request.
    response.set_header("Cache-Control", "no-cache");
    // When the client sends a tag, the tag alone decides and the date is not looked at, since the
    // date cannot see two changes within one second.
    if (request.has_header("If-None-Match")) {
        const std::string wanted = request.get_header_value("If-None-Match");
        // The search within the header covers a list of several tags and the weak form with W/
        // before the quotes.
        if (wanted == validators.tag || wanted == "*" || wanted.find(validators.tag) != std::string::npos) {
            response.status = 304;
            return true;
        }
        return false;
    }
    // The dates are compared as text, which works because a client sends back the value it was
    // given. The empty test is needed: a missing header reads as "", which would equal an empty
    // date and answer a first request with 304.
    if (!validators.modified.empty() &&
        request.get_header_value("If-Modified-Since") == validators.modified) {
        response.status = 304;
        return true;
    }
    return false;
}

void SendPage(httplib::Response& response, int status, std::string page) {
    response.status = status;
    response.set_content(std::move(page), HtmlType);
}

// The page gives the response a body, and that keeps the error handler in AddRoutes from replacing
// the specific message with its general one.
void SendNotFound(httplib::Response& response, const std::string& what) {
    SendPage(response, 404, ErrorPage(SiteLinks::Server(), "Not found", what));
}

// The size test comes first, then usage errors, which become 400 with the reason as JSON. Other
// exit codes still send the document, with the status left unset, which httplib sends as 200.
void SendJson(httplib::Response& response, const CommandDocument& document) {
    if (document.tooLarge) {
        response.status = 413;
        response.set_content("{\"error\": \"the answer is too large; narrow the request\"}\n", JsonType);
        return;
    }
    if (document.exitCode == cli::ExitUsage) {
        std::string reason = document.errors;
        // The command line's prefix and line ends mean nothing to a web client: "tome: bad
        // pattern\n" becomes "bad pattern".
        if (reason.rfind("tome: ", 0) == 0) reason.erase(0, 6);
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        response.status = 400;
        // Building this with the JSON library escapes quotes and backslashes that a message may
        // quote from the user's pattern.
        response.set_content(nlohmann::json{{"error", reason}}.dump() + "\n", JsonType);
        return;
    }
    response.set_content(document.json, JsonType);
}

// An absent parameter reads as an empty string, so an option is on only when its value is exactly
// "1". The names i, w and E are the same ones the export's script reads from its address.
SearchQuery QueryOf(const httplib::Request& request) {
    SearchQuery query;
    query.pattern = request.get_param_value("q");
    query.ignoreCase = request.get_param_value("i") == "1";
    query.wholeWords = request.get_param_value("w") == "1";
    query.regular = request.get_param_value("E") == "1";
    return query;
}

// One served file with its current snapshot; false with the answer set
// when there is no such file or it cannot be read.
struct Opened {
    ServedFile file;
    // Sharing ownership keeps the snapshot alive until the answer is built, even if another
    // request replaces it in the library's cache meanwhile.
    std::shared_ptr<const HelpSnapshot> snapshot;
};

bool OpenServed(const ServedLibrary& library, const std::string& key, httplib::Response& response,
                Opened& opened, bool json = false) {
    // A key that is not in the current list ends here, before any file is opened. The json flag
    // only chooses the form of the error, so that API clients do not receive an HTML page.
    if (!library.Find(key, opened.file)) {
        if (json) {
            response.status = 404;
            response.set_content("{\"error\": \"no such file\"}\n", JsonType);
        } else {
            SendNotFound(response, "No file of this library has that name.");
        }
        return false;
    }
    Status status = library.Snapshot(opened.file, opened.snapshot);
    if (status.Ok()) return true;
    // The file can vanish between Find and Snapshot, and a file named on the command line is
    // listed even when absent. Both count as 404; a file that is there but does not open is a 500.
    const bool gone = status.code == StatusCode::OpenFailed && status.systemError == ENOENT;
    const std::string reason = StatusText(status);
    if (json) {
        response.status = gone ? 404 : 500;
        response.set_content(nlohmann::json{{"error", reason}}.dump() + "\n", JsonType);
    } else if (gone) {
        SendNotFound(response, "The file is no longer there.");
    } else {
        SendPage(response, 500,
                 ErrorPage(SiteLinks::Server(), opened.file.name, "This file cannot be read: " + reason));
    }
    return false;
}

// Every file of the library with its snapshot (null where it failed).
std::vector<LibraryEntry> LibraryEntries(const ServedLibrary& library) {
    std::vector<LibraryEntry> entries;
    for (ServedFile& file : library.List()) {
        LibraryEntry entry;
        entry.file = std::move(file);
        // A failure is recorded in its entry and the loop goes on, so one damaged file does not
        // take the library page down with it.
        Status status = library.Snapshot(entry.file, entry.snapshot);
        if (!status.Ok()) entry.error = StatusText(status);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Files that failed have no identity and are skipped. A file that stops opening thus leaves the
// basis of the ETag and changes it.
std::vector<FileIdentity> VersionsOf(const std::vector<LibraryEntry>& entries) {
    std::vector<FileIdentity> versions;
    for (const LibraryEntry& entry : entries)
        if (entry.snapshot) versions.push_back(entry.snapshot->Identity());
    return versions;
}

// The same entries are left out as in VersionsOf, so the JSON documents are made from the files
// their ETag stands for.
std::vector<std::string> PathsOf(const std::vector<LibraryEntry>& entries) {
    std::vector<std::string> paths;
    for (const LibraryEntry& entry : entries)
        if (entry.snapshot) paths.push_back(entry.file.path);
    return paths;
}

// The two chapter routes differ only in how they find a position in the snapshot, so that step is
// passed in. A negative position means no such chapter and is handled before the cast to size_t,
// which would turn -1 into a huge index.
void ServeChapter(const ServedLibrary& library, const httplib::Request& request, httplib::Response& response,
                  const std::string& key, const std::function<long(const HelpSnapshot&)>& find) {
    Opened opened;
    if (!OpenServed(library, key, response, opened)) return;
    const long position = find(*opened.snapshot);
    if (position < 0) {
        SendNotFound(response, "The file " + opened.file.name + " has no such chapter.");
        return;
    }
    // The check comes before the page is made, because making it is the costly part that a
    // revalidation should avoid.
    if (NotModified(request, response, ValidatorsOf({opened.snapshot->Identity()}, request))) return;
    ChapterPage page =
        MakeChapterPage(SiteLinks::Server(), opened.file, *opened.snapshot, static_cast<size_t>(position));
    SendPage(response, page.error.empty() ? 200 : 500, std::move(page.page));
}

}  // namespace

// The handlers hold the library by reference and run long after this function returns, so the
// library must outlive the server.
void AddRoutes(httplib::Server& server, const ServedLibrary& library) {
    // The pattern admits exactly the characters KeyOfName produces, plus the digits and '-' of a
    // suffix, and no slash. A change to either must be made in both, or listed files become
    // unreachable.
    const std::string key = "([A-Za-z0-9._-]+)";

    server.Get("/", [&library](const httplib::Request& request, httplib::Response& response) {
        // Listing and identifying the files happens even for a 304, since the validators are made
        // from the result; only building the page is saved.
        const std::vector<LibraryEntry> entries = LibraryEntries(library);
        if (NotModified(request, response, ValidatorsOf(VersionsOf(entries), request))) return;
        SendPage(response, 200, LibraryPage(SiteLinks::Server(), entries));
    });
    auto asset = [](std::string_view body, const char* type) {
        // The view is copied into the handler, which is enough because it points at a string
        // literal that lasts as long as the program.
        return [body, type](const httplib::Request& request, httplib::Response& response) {
            if (NotModified(request, response, ValidatorsOf({}, request))) return;
            response.set_content(std::string(body), type);
        };
    };
    server.Get("/static/tome.css", asset(StyleSheet, "text/css; charset=utf-8"));
    server.Get("/static/tome.js", asset(PageScript, "text/javascript; charset=utf-8"));

    server.Get("/search", [&library](const httplib::Request& request, httplib::Response& response) {
        const std::vector<LibraryEntry> entries = LibraryEntries(library);
        if (NotModified(request, response, ValidatorsOf(VersionsOf(entries), request))) return;
        std::vector<SearchTarget> targets;
        // Files that failed to open have no snapshot to search and are passed over.
        for (const LibraryEntry& entry : entries)
            if (entry.snapshot) targets.push_back({entry.file, entry.snapshot});
        // The empty key stands for the whole library, as in SiteLinks::Search; the search of one
        // file passes that file's key instead.
        SendPage(response, 200, SearchPage(SiteLinks::Server(), QueryOf(request), targets, ""));
    });
    server.Get("/f/" + key, [](const httplib::Request& request, httplib::Response& response) {
        // Links from SiteLinks::Contents end in a slash; this serves an address typed without it.
        response.set_redirect(request.path + "/");
    });
    server.Get("/f/" + key + "/", [&library](const httplib::Request& request, httplib::Response& response) {
        Opened opened;
        if (!OpenServed(library, request.matches[1], response, opened)) return;
        if (NotModified(request, response, ValidatorsOf({opened.snapshot->Identity()}, request))) return;
        SendPage(response, 200, ContentsPage(SiteLinks::Server(), opened.file, *opened.snapshot));
    });
    server.Get("/f/" + key + "/([0-9]{1,10})", [&library](const httplib::Request& request,
                                                          httplib::Response& response) {
        // The route allows at most 10 digits, so stoull can neither overflow nor meet a non-digit.
        // A longer number matches no route and gets the general 404.
        const unsigned long long number = std::stoull(request.matches[2]);
        ServeChapter(library, request, response, request.matches[1], [number](const HelpSnapshot& snapshot) {
            // Ten digits still reach past 32 bits. Without this test 4294967296 would be cut to 0
            // by the cast and open a different chapter instead of giving a 404.
            return number > UINT32_MAX ? -1L : snapshot.PositionOf(static_cast<uint32_t>(number));
        });
    });
    server.Get(
        "/f/" + key + "/name/(.+)", [&library](const httplib::Request& request, httplib::Response& response) {
            // The pattern takes the rest of the path, so a name may contain slashes, and a name
            // made of digits is not mistaken for a number. The lambda's reference to this string
            // is good because ServeChapter calls it before returning.
            const std::string name = request.matches[2];
            ServeChapter(library, request, response, request.matches[1],
                         [&name](const HelpSnapshot& snapshot) { return snapshot.PositionOfName(name); });
        });
    server.Get("/f/" + key + "/search",
               [&library](const httplib::Request& request, httplib::Response& response) {
                   Opened opened;
                   if (!OpenServed(library, request.matches[1], response, opened)) return;
                   if (NotModified(request, response, ValidatorsOf({opened.snapshot->Identity()}, request)))
                       return;
                   SendPage(response, 200,
                            SearchPage(SiteLinks::Server(), QueryOf(request),
                                       {{opened.file, opened.snapshot}}, opened.file.key));
               });

    // The documents of `tome list|info|search --json`, for the library and
    // for one file.
    auto libraryDocument = [&library](auto make) {
        // The maker is captured by value, since the route outlives the local lambdas below; a
        // reference to them would dangle after AddRoutes returns.
        return [&library, make](const httplib::Request& request, httplib::Response& response) {
            const std::vector<LibraryEntry> entries = LibraryEntries(library);
            if (NotModified(request, response, ValidatorsOf(VersionsOf(entries), request))) return;
            SendJson(response, make(request, PathsOf(entries)));
        };
    };
    auto fileDocument = [&library](auto make) {
        return [&library, make](const httplib::Request& request, httplib::Response& response) {
            Opened opened;
            // The last argument asks for errors as JSON, in keeping with the documents this route
            // sends.
            if (!OpenServed(library, request.matches[1], response, opened, true)) return;
            if (NotModified(request, response, ValidatorsOf({opened.snapshot->Identity()}, request))) return;
            SendJson(response, make(request, std::vector<std::string>{opened.file.path}));
        };
    };
    auto list = [](const httplib::Request&, const std::vector<std::string>& paths) {
        return ListDocument(paths);
    };
    auto info = [](const httplib::Request&, const std::vector<std::string>& paths) {
        return InfoDocument(paths);
    };
    auto search = [](const httplib::Request& request, const std::vector<std::string>& paths) {
        SearchQuery query = QueryOf(request);
        // QueryOf leaves this option out because the HTML search pages do not read it; only the
        // API turns it on by parameter.
        query.names = request.get_param_value("names") == "1";
        return SearchDocument(query, paths, 10000);
    };
    // As the user types: chapter names, any case.
    auto names = [](const httplib::Request& request, const std::vector<std::string>& paths) {
        // The query is built here and not by QueryOf, so i, w and E in the address have no effect.
        // The page script sends only q, and it reads the chapters of the answer for its
        // suggestions.
        SearchQuery query;
        query.pattern = request.get_param_value("q");
        query.ignoreCase = true;
        query.names = true;
        return SearchDocument(query, paths, 0);
    };
    server.Get("/api/list", libraryDocument(list));
    server.Get("/api/info", libraryDocument(info));
    server.Get("/api/search", libraryDocument(search));
    server.Get("/api/f/" + key + "/list", fileDocument(list));
    server.Get("/api/f/" + key + "/info", fileDocument(info));
    server.Get("/api/f/" + key + "/search", fileDocument(search));
    // SiteLinks::NameSearch builds this address, so the two must change together.
    server.Get("/api/f/" + key + "/names", fileDocument(names));

    // httplib calls this for error statuses. The empty-body test limits it to addresses no route
    // matched; 404 answers that already hold a page or JSON pass through unchanged.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404 && response.body.empty()) SendNotFound(response, "There is no such page.");
    });
}

}  // namespace tome::web
