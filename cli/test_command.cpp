// `tome test`: each file is checked on its own, and a fault in one does not
// stop the check of the next. A file with checksums is checked against them
// (every block, the header and table, the whole); a file without is checked
// as far as its structure allows, and the verdict says which check was made.
// A file found faulty has every damaged block listed, each with the chapters
// it holds, not only the first fault.
#include "cli/test_command.h"

#include <algorithm>

#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/json_output.h"

namespace tome::cli {

namespace {

constexpr const char* VerifiedVerdict = "OK (checksums verified)";
constexpr const char* StructureVerdict =
    "OK (structure only: no checksums, changed text bytes cannot be detected)";

bool IsBlockFault(const Status& status) {
    return status.code == StatusCode::BadBlock || status.code == StatusCode::BadChecksum ||
           status.code == StatusCode::Truncated || status.code == StatusCode::BadTable;
}

// The fault lines of a file that failed the check: each damaged block in
// turn (a cut, which leaves every block after it missing, once), then the
// check's own fault unless a block line said it already.
std::vector<std::string> FaultLines(HelpReader& file, const Status& result) {
    std::vector<std::string> lines;
    if (IsBlockFault(result)) {
        std::vector<DamagedBlock> damaged;
        file.FindDamagedBlocks(damaged);
        bool cutNamed = false;
        for (const DamagedBlock& block : damaged) {
            if (block.fault.code == StatusCode::Truncated) {
                if (cutNamed) continue;
                cutNamed = true;
            }
            lines.push_back(StatusText(block.fault));
        }
    }
    const std::string fault = StatusText(result);
    if (std::find(lines.begin(), lines.end(), fault) == lines.end()) lines.push_back(fault);
    return lines;
}

}  // namespace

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
        const HelpFileInfo info = file.Info();
        // A damaged trailer is a fault of the file, though it reads without it.
        const bool trailerSound = info.trailerFault.empty();
        Json entry = {
            {"file", input.shown}, {"ok", result.Ok() && trailerSound}, {"checksums", info.checksums}};
        if (!trailerSound) {
            allGood = false;
            entry["trailerFault"] = info.trailerFault;
            PrintError(input.shown + ": " + TrailerFaultLine(info));
        }
        if (result.Ok()) {
            if (!input.warning.empty()) entry["warning"] = input.warning;
            if (!options.flags.json && !options.flags.quiet && trailerSound)
                WriteOutput(ShownOnOutput(input.shown) + ": " +
                            (info.checksums ? VerifiedVerdict : StructureVerdict) + "\n");
        } else {
            allGood = false;
            const std::vector<std::string> lines = FaultLines(file, result);
            entry["error"] = lines.front();
            if (lines.size() > 1) entry["errors"] = lines;
            for (const std::string& line : lines)
                PrintError(input.shown + ": " + line);
        }
        files.push_back(entry);
    }
    if (options.flags.json) WriteJson(Json{{"files", files}, {"ok", allGood}});
    return FinishOutput() && allGood ? ExitOk : ExitFault;
}

void AddTestCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<TestOptions>();
    CLI::App* command = app.add_subcommand(
        "test", "Check files completely: container, every block, the index, the checksums");
    command->add_option("FILE", options->files, "Compressed help files, or - for standard input")->required();
    AddQuietFlag(*command, options->flags);
    AddForceFlag(*command, options->flags, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    command->callback([options, &chosen] { chosen = [options] { return RunTest(*options); }; });
}

}  // namespace tome::cli
