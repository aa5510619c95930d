// The library page (every file served: name, chapters, size, block size)
// and a file's contents page (number, name and lines of every chapter).
// Both are tables that read without the script; the script adds a filter
// as you type above them.
#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/web/help_pages.h"
#include "cli/web/html_text.h"
#include "cli/web/page_frame.h"

namespace tome::web {

namespace {

// Both arguments go in as they are: the caller escapes whatever came from a help file, since html
// may hold tags of its own.
std::string Cell(const std::string& cssClass, const std::string& html) {
    return "<td class=\"" + cssClass + "\">" + html + "</td>";
}

// table is the id of the table to filter and must match the one written after it. The paragraph
// starts hidden, so that without the script no dead input box shows.
std::string Filter(const std::string& table, const std::string& what) {
    return "<p class=\"filter\" hidden><label>Filter " + what + ": <input type=\"search\" data-filter=\"" +
           table + "\" autocomplete=\"off\"></label></p>\n";
}

}  // namespace

std::string LibraryPage(const SiteLinks& links, const std::vector<LibraryEntry>& entries) {
    PageFrame frame;
    // Titles and trail labels are passed unescaped, as PageStart escapes them. Escaping here too
    // would turn "A&B" into "A&amp;amp;B", and the reader would see "A&amp;B".
    frame.title = "Help library";
    frame.trail = {{"Library", ""}};
    frame.search.action = links.Search("");
    std::string page = PageStart(links, frame);
    page += "<h1>Help library</h1>\n" + Filter("files", "files");
    page +=
        "<table id=\"files\" class=\"list\">\n<thead><tr><th>file</th><th>chapters</th><th>bytes</th>"
        "<th>block size</th></tr></thead>\n<tbody>\n";
    for (const LibraryEntry& entry : entries) {
        page += "<tr>";
        page += Cell("name", "<a href=\"" + EscapeHtml(links.Contents(entry.file.key)) + "\">" +
                                 EscapeHtml(entry.file.name) + "</a>");
        // Without a snapshot there are no figures, so the error takes the three columns after the
        // name; colspan has to follow when a column is added or removed.
        if (entry.snapshot) {
            const HelpFileInfo& info = entry.snapshot->Info();
            page += Cell("n", std::to_string(info.chapterRecords));
            page += Cell("n", std::to_string(info.fileSize));
            page += Cell("n", std::to_string(info.blockSize));
        } else {
            page += "<td colspan=\"3\" class=\"error\">" + EscapeHtml(entry.error) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
    if (entries.empty()) page += "<p>No help files are served.</p>\n";
    return page + PageEnd(links);
}

std::string ContentsPage(const SiteLinks& links, const ServedFile& file, const HelpSnapshot& snapshot) {
    PageFrame frame;
    frame.title = file.name;
    frame.trail = {{"Library", links.Library()}, {file.name, ""}};
    frame.contents = links.Contents(file.key);
    frame.search.action = links.Search(file.key);
    // Name suggestions are asked from a running server, which an exported page does not have; the
    // two fields stay empty there and PageStart leaves out the attributes.
    if (!links.exported) {
        frame.search.nameSearch = links.NameSearch(file.key);
        frame.search.chapterBase = links.Contents(file.key);
    }
    const std::vector<Chapter>& chapters = snapshot.Chapters();
    // Lets the key for the next chapter lead from the contents into the first one. The check
    // matters because front() on an empty vector is undefined.
    if (!chapters.empty()) frame.next = links.Chapter(file.key, chapters.front().number);
    std::string page = PageStart(links, frame);
    page += "<h1>" + EscapeHtml(file.name) + "</h1>\n" + Filter("chapters", "chapters by name or number");
    page +=
        "<table id=\"chapters\" class=\"list\">\n<thead><tr><th>#</th><th>chapter</th><th>lines</th></tr>"
        "</thead>\n<tbody>\n";
    for (size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        // Lines are counted chapter by chapter, so a failure puts its message into that one cell
        // while the row keeps its link and the table goes on.
        uint64_t lines = 0;
        std::string lineCell;
        if (Status counted = snapshot.CountLines(chapter, lines); counted.Ok()) {
            lineCell = std::to_string(lines);
        } else {
            lineCell = "<span class=\"error\">" + EscapeHtml(StatusText(counted)) + "</span>";
        }
        // Chapter 0 is the text before the first named chapter and gets a fixed label. Name takes
        // the position i, while links take chapter.number; the two need not be equal, so they must
        // not be swapped.
        const std::string name = chapter.number == 0 ? "(preamble)" : Utf8FromWide(snapshot.Name(i));
        page += "<tr>" + Cell("n", std::to_string(chapter.number)) +
                Cell("name", "<a href=\"" + EscapeHtml(links.Chapter(file.key, chapter.number)) + "\">" +
                                 EscapeHtml(name) + "</a>") +
                Cell("n", lineCell) + "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
    return page + PageEnd(links);
}

}  // namespace tome::web
