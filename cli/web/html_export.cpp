// The static export. Pages are written one at a time (a chapter's page is
// made, written and dropped), in the order of the inputs and the chapters,
// with nothing in them that depends on the time or the machine, so a second
// run writes the same bytes. A chapter that cannot be read gets its error
// page, like on the server, and the run ends with exit code 1 after
// writing everything else.
#include "cli/web/html_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/show_output.h"
#include "cli/web/help_pages.h"
#include "cli/web/html_text.h"
#include "cli/web/page_frame.h"
#include "cli/web/search_page.h"
#include "cli/web/served_library.h"
#include "cli/web/web_assets.h"

namespace tome::cli {

namespace {

using web::SiteLinks;

// A file of the export: an old file or link of that name is removed first,
// so nothing is written through a symbolic link left in the folder.
bool WriteExportFile(const std::string& path, std::string_view bytes) {
    // O_EXCL below refuses an existing name, so the old entry has to go first. A folder of that
    // name is left alone and makes open fail with EEXIST, as does an old file that unlink could
    // not remove.
    struct stat old {};
    if (lstat(path.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) unlink(path.c_str());
    const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle < 0) {
        PrintError("cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    const int failed = WriteAllTo(handle, bytes.data(), bytes.size());
    // close stands first in the condition so that the handle is released even after a failed
    // write. WriteAllTo hands back an error code, 0 for success, and that code is preferred to
    // errno in the message because close may have changed errno meanwhile.
    if (close(handle) != 0 || failed != 0) {
        PrintError("cannot write " + path + ": " + std::strerror(failed != 0 ? failed : errno));
        return false;
    }
    return true;
}

// Makes one level: a missing parent is an error. A folder already there counts as success, which
// lets a run with -f go into an old export. lstat does not follow links, so a symbolic link to a
// folder is refused here.
bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    struct stat info {};
    if (errno == EEXIST && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    PrintError("cannot make the folder " + path + ": " + std::strerror(errno));
    return false;
}

// True for a folder that does not exist yet or holds nothing.
bool FolderIsEmpty(const std::string& path) {
    DIR* listing = opendir(path.c_str());
    // ENOENT is the folder that RunHtml is about to make. Another failure, such as a folder that
    // may not be listed, counts as not empty, so without -f the run stops.
    if (listing == nullptr) return errno == ENOENT;
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(listing);
    return empty;
}

// Holds no results, just the place for them. search-index.js is loaded without defer and sets
// window.tomeIndex while the page is being parsed; tome.js, deferred by PageStart, runs after the
// parsing, so the index is there when it starts.
std::string SearchPageOffline() {
    const SiteLinks links = SiteLinks::Export(0);
    web::PageFrame frame;
    frame.title = "Search the library";
    frame.trail = {{"Library", links.Library()}, {"Search", ""}};
    frame.search.action = links.Search("");
    return web::PageStart(links, frame) +
           "<h1>Search the library</h1>\n<div id=\"offline-results\"><p class=\"note\">The search of these "
           "pages runs in the browser and needs JavaScript; without it, the contents pages lead to every "
           "chapter.</p></div>\n<script src=\"search-index.js\"></script>\n" +
           web::PageEnd(links);
}

}  // namespace

int RunHtml(const HtmlOptions& options) {
    const viewer::Encoding encoding = viewer::EncodingOrAuto(options.encoding);
    struct stat output {};
    // Both usage checks come before the first write, so a refused run leaves the disk as it was.
    if (stat(options.output.c_str(), &output) == 0 && !S_ISDIR(output.st_mode))
        throw UsageError("html: " + options.output + " is not a folder");
    if (!options.force && !FolderIsEmpty(options.output))
        throw UsageError("html: " + options.output + " already holds an export (-f writes over it)");
    if (!MakeFolder(options.output)) return ExitFault;
    const std::string top = options.output + "/";

    // Has to come before the first chapter is decoded: LogicalLines builds its display text by the
    // character rules of the locale set here.
    web::UsePageLocale();
    web::ServedLibrary library(options.inputs, encoding);
    const std::vector<web::ServedFile> files = library.List();
    bool allGood = true;
    std::vector<web::LibraryEntry> entries;
    nlohmann::ordered_json index = {{"files", nlohmann::ordered_json::array()}};
    // Pages in a file's own folder sit one level below the top, hence Export(1); the library and
    // search pages at the top take Export(0).
    const SiteLinks inFolder = SiteLinks::Export(1);
    for (const web::ServedFile& file : files) {
        web::LibraryEntry entry;
        entry.file = file;
        Status status = library.Snapshot(file, entry.snapshot);
        // A file that gives no snapshot gets no folder and no place in the search index, but its
        // entry still carries the error to a row of the library page.
        if (!status.Ok()) {
            entry.error = StatusText(status);
            PrintError(file.path + ": " + entry.error);
            allGood = false;
            entries.push_back(std::move(entry));
            continue;
        }
        const web::HelpSnapshot& snapshot = *entry.snapshot;
        const std::string folder = top + file.key;
        if (!MakeFolder(folder)) return ExitFault;
        if (!WriteExportFile(folder + "/index.html", web::ContentsPage(inFolder, file, snapshot)))
            return ExitFault;
        nlohmann::ordered_json chapters = nlohmann::ordered_json::array();
        for (size_t i = 0; i < snapshot.Chapters().size(); ++i) {
            const Chapter& chapter = snapshot.Chapters()[i];
            web::ChapterPage page = web::MakeChapterPage(inFolder, file, snapshot, i);
            // A chapter error costs the exit code and nothing else: page.page is written in either
            // case. A failed write, by contrast, ends the run at once.
            if (!page.error.empty()) {
                PrintError(file.path + ": chapter #" + std::to_string(chapter.number) + ": " + page.error);
                allGood = false;
            }
            if (!WriteExportFile(folder + "/" + std::to_string(chapter.number) + ".html", page.page))
                return ExitFault;
            // Line n of the chapter is element n - 1 here, and SearchPage numbers by the same
            // LogicalLines, so both searches agree on line numbers. An unreadable chapter gives an
            // empty array but keeps its number and name in the index.
            nlohmann::ordered_json lines = nlohmann::ordered_json::array();
            for (const std::wstring& line : web::LogicalLines(snapshot, chapter))
                lines.push_back(web::Utf8FromWide(line));
            // Three values led by a number become a JSON array, such as [3,"COPY",["first
            // line","second line"]]. The push_back on files below is given pairs of a string key
            // and a value instead, which nlohmann turns into an object.
            chapters.push_back({chapter.number, web::Utf8FromWide(snapshot.Name(i)), std::move(lines)});
        }
        index["files"].push_back({{"key", file.key}, {"name", file.name}, {"chapters", std::move(chapters)}});
        entries.push_back(std::move(entry));
    }
    const std::string indexScript =
        "window.tomeIndex = " + index.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        ";\n";
    // Comes after the loop because LibraryPage needs the entries of the whole run. The chain stops
    // at the first failed write, whose message WriteExportFile has already printed.
    const bool written =
        WriteExportFile(top + "index.html", web::LibraryPage(SiteLinks::Export(0), entries)) &&
        WriteExportFile(top + "search.html", SearchPageOffline()) &&
        WriteExportFile(top + "search-index.js", indexScript) &&
        WriteExportFile(top + "tome.css", web::StyleSheet) &&
        WriteExportFile(top + "tome.js", web::PageScript);
    return written && allGood ? ExitOk : ExitFault;
}

void AddHtmlCommand(CLI::App& app, CommandRun& chosen) {
    // CLI11 fills these fields while parsing, after this function has returned, so they live in a
    // shared_ptr held by the callback and by the run it stores.
    auto options = std::make_shared<HtmlOptions>();
    CLI::App* command = app.add_subcommand("html", "Write help files as static pages for a browser");
    command->add_option("FILE", options->inputs, "Compressed help files, or folders holding them")
        ->required();
    command->add_option("-o,--output", options->output, "The folder of the pages")
        ->required()
        ->type_name("DIR");
    command->add_flag("-f,--force", options->force, "Write into a folder that already holds an export");
    command
        ->add_option("--encoding", options->encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    // The callback merely stores the run in chosen; RunHtml starts when chosen is called. chosen
    // is captured by reference, so it must outlive the parsing.
    command->callback([options, &chosen] { chosen = [options] { return RunHtml(*options); }; });
}

}  // namespace tome::cli
