// A chapter page, made from the chapter's own blocks only. Its text is a
// preformatted block (columns and box drawing kept), decoded from the
// file's encoding into UTF-8; each line has an anchor #L<n>, numbered as
// `tome search` numbers lines (from 1 at the heading, a stored line of 254
// characters and its continuation counting as one); chapter names in the
// text are links by the viewer's reference rules.
#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/viewer/display_text.h"
#include "cli/web/help_pages.h"
#include "cli/web/html_text.h"
#include "cli/web/page_frame.h"

namespace tome::web {

// The result is plain UTF-8, not markup, so code that puts it into HTML must escape it, as the
// page heading does. The position is an index into Chapters() and is not checked here.
std::string ChapterTitle(const HelpSnapshot& snapshot, size_t position) {
    const Chapter& chapter = snapshot.Chapters()[position];
    const std::string name = chapter.number == 0 ? "(preamble)" : Utf8FromWide(snapshot.Name(position));
    return "#" + std::to_string(chapter.number) + " " + name;
}

namespace {

// One display line with its references as links.
void AppendLine(std::string& out, const std::wstring& line, const std::vector<viewer::Reference>& references,
                const SiteLinks& links, const ServedFile& file, const HelpSnapshot& snapshot) {
    // Everything before this offset has already been written. Offsets count wide characters of the
    // raw line, so each slice is cut first and escaped afterwards; escaping the whole line first
    // would shift the references' offsets.
    size_t at = 0;
    for (const viewer::Reference& reference : references) {
        // A reference that overlaps a link already written, or runs past the line, gets no link,
        // but its text is kept. With references 4-9 and 7-12, the second is skipped and the
        // characters from 9 on come out as plain text.
        if (reference.begin < at || reference.end > line.size()) continue;
        out += EscapeHtml(std::wstring_view(line).substr(at, reference.begin - at));
        // A reference holds the target's place in Chapters(), while links are built from chapter
        // numbers.
        const Chapter& target = snapshot.Chapters()[reference.chapter];
        out += "<a class=\"ref\" href=\"" + EscapeHtml(links.Chapter(file.key, target.number)) + "\">";
        out += EscapeHtml(std::wstring_view(line).substr(reference.begin, reference.end - reference.begin));
        out += "</a>";
        at = reference.end;
    }
    out += EscapeHtml(std::wstring_view(line).substr(at));
}

}  // namespace

ChapterPage MakeChapterPage(const SiteLinks& links, const ServedFile& file, const HelpSnapshot& snapshot,
                            size_t position) {
    const std::vector<Chapter>& chapters = snapshot.Chapters();
    const Chapter& chapter = chapters[position];
    PageFrame frame;
    frame.title = ChapterTitle(snapshot, position) + " - " + file.name;
    frame.trail = {{"Library", links.Library()},
                   {file.name, links.Contents(file.key)},
                   {ChapterTitle(snapshot, position), ""}};
    // Neighbours go by place in the file, not by number plus or minus one. At either end the
    // string stays empty, which the navigation below turns into plain text instead of a link.
    if (position > 0) frame.previous = links.Chapter(file.key, chapters[position - 1].number);
    if (position + 1 < chapters.size()) frame.next = links.Chapter(file.key, chapters[position + 1].number);
    frame.contents = links.Contents(file.key);
    frame.search.action = links.Search(file.key);
    if (!links.exported) {
        frame.search.nameSearch = links.NameSearch(file.key);
        frame.search.chapterBase = links.Contents(file.key);
    }

    ChapterPage result;
    std::string& page = result.page;
    page = PageStart(links, frame);
    // Built once and written both above and below the text, also when the chapter cannot be read.
    std::string nav = "<nav class=\"chapters\">";
    nav += frame.previous.empty()
               ? "<span>previous</span>"
               : "<a href=\"" + EscapeHtml(frame.previous) + "\" rel=\"prev\">previous</a>";
    nav += " <a href=\"" + EscapeHtml(frame.contents) + "\">contents</a> ";
    nav += frame.next.empty() ? "<span>next</span>"
                              : "<a href=\"" + EscapeHtml(frame.next) + "\" rel=\"next\">next</a>";
    nav += "</nav>\n";
    page += nav;
    page += "<h1>" + EscapeHtml(ChapterTitle(snapshot, position)) + "</h1>\n";

    std::string stored;
    bool cut = false;
    Status status = snapshot.ReadText(chapter, ChapterPageLimit, stored, cut);
    if (!status.Ok()) {
        // The failure goes into the result as well as the page, so a caller can tell this complete
        // page from a successful one.
        result.error = StatusText(status);
        page += "<p class=\"error\">This chapter cannot be read: " + EscapeHtml(result.error) +
                ". The other chapters of the file are not affected.</p>\n";
        page += nav + PageEnd(links);
        return result;
    }
    if (cut) {
        // Whole lines only.
        const size_t end = stored.rfind('\r');
        // Keeps everything through the last carriage return: "ab\rcd\ref" becomes "ab\rcd\r".
        // Without a carriage return in the part read, no text is left, and the note at the end
        // still appears because cut stays true.
        stored.resize(end == std::string::npos ? 0 : end + 1);
    }
    const viewer::DisplayText text =
        viewer::MakeDisplayText(stored, snapshot.ChosenEncoding(), chapter.number > 0);
    // These are views, so stored must stay alive and unchanged until the loop ends. Index i is
    // used for both the display lines and the stored lines.
    const std::vector<std::string_view> storedLines = SplitStoredLines(stored);
    page += "<pre class=\"text\">";
    std::vector<viewer::Reference> references;
    uint64_t logical = 0;
    bool continued = false;  // the stored line before was a full piece of a longer line
    for (size_t i = 0; i < text.lines.size(); ++i) {
        // A continuation is added to the open span without a line break or a new number. Stored
        // lines of 254, 100 and 20 characters give L1 for the first two together and L2 for the
        // third.
        if (!continued) {
            // The previous span is closed only here, since only now is it known that no
            // continuation follows. The last one is closed after the loop.
            if (i > 0) page += "\n</span>";
            ++logical;
            page += "<span class=\"line\" id=\"L" + std::to_string(logical) + "\">";
        }
        references.clear();
        snapshot.References().FindInLine(text.lines[i], static_cast<uint32_t>(i), position, references);
        AppendLine(page, text.lines[i], references, links, file, snapshot);
        continued = i < storedLines.size() && storedLines[i].size() == StoredLineMax;
    }
    if (!text.lines.empty()) page += "\n</span>";
    page += "</pre>\n";
    if (cut)
        page += "<p class=\"note\">The chapter goes on beyond what a page shows; <code>tome show " +
                EscapeHtml(file.name) + " '#" + std::to_string(chapter.number) +
                "'</code> writes all of it.</p>\n";
    page += nav + PageEnd(links);
    return result;
}

// Title and message are passed as plain text and escaped here. No file is at hand, so the search
// action is made with an empty key.
std::string ErrorPage(const SiteLinks& links, const std::string& title, const std::string& message) {
    PageFrame frame;
    frame.title = title;
    frame.trail = {{"Library", links.Library()}, {title, ""}};
    frame.search.action = links.Search("");
    return PageStart(links, frame) + "<h1>" + EscapeHtml(title) + "</h1>\n<p class=\"error\">" +
           EscapeHtml(message) + "</p>\n" + PageEnd(links);
}

}  // namespace tome::web
