// `tome search`. Each matching line is written as "NAME:LINE:TEXT", where
// NAME is the chapter's name ("#N" for a chapter without one, "#0" for the
// preamble) and LINE counts from 1 at the chapter's heading line. With
// --names only the index is read and each matching chapter is written as
// "#N NAME".
#include "tome/search_command.h"

#include "tome/cli_support.h"
#include "tome/read_commands.h"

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
    bool written = true;
    for (const Chapter& chapter : file.Chapters()) {
        // Line by line, so a chapter of any size is searched in bounded memory.
        const std::string label = Label(chapter);
        uint64_t lineNumber = 0;
        Status result = file.ForEachLine(chapter, [&](std::string_view line) {
            ++lineNumber;
            if (FindText(line, pattern, ignoreCase) == std::string::npos) return true;
            out += label + ":" + std::to_string(lineNumber) + ":";
            out.append(line);
            out += "\n";
            if (out.size() >= (1 << 16)) {
                written = WriteOutput(out);
                out.clear();
            }
            return written;
        });
        if (!result.Ok()) {
            progress.Clear();
            PrintError(path + ": " + result.message);
            return ExitFault;
        }
        if (written) written = WriteOutput(out);
        out.clear();
        if (!written) break;
        progress.Update("searching", chapter.lastBlock + 1, file.Info().blockCount);
    }
    progress.Clear();
    return FinishOutput() ? ExitOk : ExitFault;
}

}  // namespace tome::cli
