// `tome search`. Each matching line is written as "NAME:LINE:TEXT", where
// NAME is the chapter's name ("#N" for a chapter without one, "#0" for the
// preamble) and LINE counts from 1 at the chapter's heading line. With
// --names only the index is read and each matching chapter is written as
// "#N NAME".
#include "tome/search_command.h"

#include "tome/cli_support.h"
#include "tome/read_commands.h"
#include "tome/show_output.h"

namespace tome::cli {

namespace {

std::string Label(const Chapter& chapter) {
    return chapter.name.empty() ? "#" + std::to_string(chapter.number) : chapter.name;
}

}  // namespace

int RunSearch(const std::string& path, const std::string& pattern, bool ignoreCase, bool namesOnly) {
    HelpReader file;
    if (!OpenForCommand(file, path)) return ExitFault;
    std::string out;
    if (namesOnly) {
        for (const Chapter& chapter : file.Chapters()) {
            if (chapter.number == 0 || FindText(chapter.name, pattern, ignoreCase) == std::string::npos)
                continue;
            out += "#" + std::to_string(chapter.number) + " " + chapter.name + "\n";
        }
        WriteOutput(out);
        return FinishOutput() ? ExitOk : ExitFault;
    }

    Progress progress;
    std::string text;
    for (const Chapter& chapter : file.Chapters()) {
        Status result = file.ReadChapter(chapter, text);
        if (!result.Ok()) {
            progress.Clear();
            PrintError(path + ": " + result.message);
            return ExitFault;
        }
        ConvertForDisplay(text);  // matched in the terminal's encoding when shown in it
        std::string label = Label(chapter);
        ConvertForDisplay(label);
        uint64_t lineNumber = 0;
        out.clear();
        for (std::string_view line : SplitStoredLines(text)) {
            ++lineNumber;
            if (FindText(line, pattern, ignoreCase) == std::string::npos) continue;
            out += label + ":" + std::to_string(lineNumber) + ":";
            out.append(line);
            out += "\n";
        }
        if (!WriteOutput(out)) break;
        progress.Update("searching", chapter.lastBlock + 1, file.Info().blockCount);
    }
    progress.Clear();
    return FinishOutput() ? ExitOk : ExitFault;
}

}  // namespace tome::cli
