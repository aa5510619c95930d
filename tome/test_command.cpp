// `tome test`: each file is checked on its own, and a fault in one does not
// stop the check of the next.
#include "tome/test_command.h"

#include <tome/tome.h>

#include "tome/cli_support.h"
#include "tome/help_input.h"
#include "tome/json_output.h"

namespace tome::cli {

// Runs each named file through open, check and report, and turns the outcomes into one exit code.
// Each round has its own reader and input, so nothing carries over from a file that failed. A
// fault clears the shared verdict, which is never set again, and the loop goes on. Every file adds
// one JSON entry, even when the array is not printed.
int RunTest(const TestOptions& options) {
    SetQuiet(options.flags.quiet);
    bool allGood = true;
    Json files = Json::array();
    for (const std::string& name : options.files) {
        HelpReader file;
        HelpInput input;
        if (!OpenHelpInput(file, name, options.flags.force, input)) {
            allGood = false;
            files.push_back({{"file", input.shown}, {"ok", false}, {"error", input.failure}});
            continue;
        }
        Progress progress;
        Status result = file.Check(
            [&](uint64_t done, uint64_t total) { progress.Update("testing " + input.shown, done, total); });
        progress.Clear();
        Json entry = {{"file", input.shown}, {"ok", result.Ok()}};
        if (result.Ok()) {
            if (!input.warning.empty()) entry["warning"] = input.warning;
            // With JSON the OK lines are held back, so that standard output carries only the one
            // document.
            if (!options.flags.json && !options.flags.quiet)
                WriteOutput(ShownOnOutput(input.shown) + ": OK\n");
        } else {
            allGood = false;
            entry["error"] = StatusText(result);
            PrintError(input.shown + ": " + StatusText(result));
        }
        files.push_back(entry);
    }
    if (options.flags.json) WriteJson(Json{{"files", files}, {"ok", allGood}});
    // FinishOutput stands first because && would skip it after a fault; its failure alone also
    // gives ExitFault.
    return FinishOutput() && allGood ? ExitOk : ExitFault;
}

void AddTestCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<TestOptions>();
    CLI::App* command =
        app.add_subcommand("test", "Check files completely: container, every block, the index");
    command->add_option("FILE", options->files, "Compressed help files, or - for standard input")->required();
    AddQuietFlag(*command, options->flags);
    AddForceFlag(*command, options->flags, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    // Parsing only stores the run in chosen; the shared options live on in the captured copies
    // after this function returns.
    command->callback([options, &chosen] { chosen = [options] { return RunTest(*options); }; });
}

}  // namespace tome::cli
