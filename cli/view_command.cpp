// `tome view`: opens the file, finds the chapter asked for as show does,
// and runs the viewer on the terminal with more readers of the same file
// for the chapters it expands ahead and for its searches. A terminal that
// cannot hold a full screen gets what show and list print instead.
#include "cli/view_command.h"

#include <clocale>
#include <cstdio>
#include <memory>

#include "cli/chapter_lookup.h"
#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/read_commands.h"
#include "cli/show_output.h"
#include "cli/viewer/curses_viewer.h"

namespace tome::cli {

namespace {

std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

}  // namespace

int RunView(const std::string& path, const std::string& chapter, const std::string& encoding) {
    std::setlocale(LC_CTYPE, "");
    HelpReader file;
    HelpInput input;
    if (!OpenHelpInput(file, path, false, input)) return ExitFault;
    size_t start = viewer::Place::Contents;
    if (!chapter.empty()) {
        ChapterMatch match = FindChapter(file, chapter, encoding);
        if (!match.chapter) {
            PrintError(path + ": " + match.message);
            for (const Chapter& candidate : match.candidates)
                std::fprintf(stderr, "  #%u %s\n", static_cast<unsigned>(candidate.number),
                             EscapeForTerminal(NameInLocale(candidate.name, encoding)).c_str());
            return ExitFault;
        }
        start = match.position;
    }
    const viewer::Encoding chosen = viewer::EncodingOrAuto(encoding);
    viewer::ChapterStore store(std::move(file), chosen,
                               [path](HelpReader& another) { return another.Open(path); });
    viewer::Viewer view(store, viewer::DecodeText(LastComponent(path), viewer::Encoding::Auto));
    if (start != viewer::Place::Contents) view.Open(start);
    std::string failure;
    const int ran = viewer::RunOnTerminal(view, failure);
    if (ran == viewer::NoFullScreen) {
        // A terminal without cursor addressing: a line on why, then the
        // chapter as show writes it (the chapter list without one).
        PrintError(failure);
        if (!chapter.empty()) {
            ShowOptions show;
            show.file = path;
            show.names = {chapter};
            return RunShow(show);
        }
        ListOptions list;
        list.files = {path};
        return RunList(list);
    }
    if (ran != 0) {
        PrintError(failure);
        return ExitFault;
    }
    return ExitOk;
}

void AddViewCommand(CLI::App& app, CommandRun& chosen) {
    struct ViewOptions {
        std::string file, chapter, encoding;
    };
    auto options = std::make_shared<ViewOptions>();
    CLI::App* command =
        app.add_subcommand("view", "Read the file on a full screen: contents, chapters, search");
    command->add_option("FILE", options->file, "Compressed help file")->required();
    command->add_option("CHAPTER", options->chapter, "Chapter to open, as for show");
    command
        ->add_option("--encoding", options->encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    command->callback([options, &chosen] {
        chosen = [options] { return RunView(options->file, options->chapter, options->encoding); };
    });
}

}  // namespace tome::cli
