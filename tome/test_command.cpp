// `tome test`: each file is checked on its own, and a fault in one does not
// stop the check of the next.
#include "tome/test_command.h"

#include "tome/cli_support.h"
#include <tome/tome.h>

namespace tome::cli {

int RunTest(const std::vector<std::string>& paths) {
    int exitCode = ExitOk;
    for (const std::string& path : paths) {
        Progress progress;
        HelpReader file;
        Status result = file.Open(path);
        if (result.Ok()) {
            result = file.Check([&](uint64_t done, uint64_t total) { progress.Update(path, done, total); });
        }
        progress.Clear();
        if (result.Ok()) {
            WriteOutput(path + ": OK\n");
        } else {
            PrintError(path + ": " + result.message);
            exitCode = ExitFault;
        }
    }
    return FinishOutput() ? exitCode : ExitFault;
}

}  // namespace tome::cli
