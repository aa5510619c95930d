// Running tome's read commands for the server: each runs on the request's
// own thread under an OutputCapture, so commands on other threads and the
// server's own output are not mixed into it.
#include "cli/web/command_documents.h"

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/read_commands.h"
#include "cli/search_command.h"

namespace tome::web {

namespace {

// Runs one command and gathers its output, messages and exit code. The capture has to exist before
// the command starts, and its strings are moved out only after the command has ended.
template <typename Run>
CommandDocument Captured(Run run) {
    CommandDocument document;
    cli::OutputCapture capture(DocumentLimit);
    try {
        // A usage error becomes an exit code and a "tome: " line in the document. Exceptions of
        // other types pass on to the caller, and no document is returned.
        document.exitCode = run();
    } catch (const cli::UsageError& error) {
        document.exitCode = cli::ExitUsage;
        capture.errors += std::string("tome: ") + error.what() + "\n";
    }
    document.json = std::move(capture.output);
    document.errors = std::move(capture.errors);
    document.tooLarge = capture.overflowed;
    return document;
}

}  // namespace

CommandDocument ListDocument(const std::vector<std::string>& paths) {
    cli::ListOptions options;
    options.files = paths;
    options.flags.json = true;
    // The options are captured by reference, which works because Captured calls the lambda before
    // it returns.
    return Captured([&] { return cli::RunList(options); });
}

CommandDocument InfoDocument(const std::vector<std::string>& paths) {
    cli::InfoOptions options;
    options.files = paths;
    options.flags.json = true;
    return Captured([&] { return cli::RunInfo(options); });
}

CommandDocument SearchDocument(const SearchQuery& query, const std::vector<std::string>& paths,
                               size_t matchLimit) {
    cli::SearchOptions options;
    options.arguments = paths;
    // The pattern goes straight into the rules, so the arguments hold nothing but paths.
    options.rules.patterns = {query.pattern};
    options.rules.ignoreCase = query.ignoreCase;
    options.rules.wholeWords = query.wholeWords;
    options.rules.regular = query.regular;
    options.names = query.names;
    options.flags.json = true;
    options.stopAfter = matchLimit;
    CommandDocument document = Captured([&] { return cli::RunSearch(options); });
    // Output that overflowed is already marked too large, so it is not parsed.
    if (matchLimit > 0 && !document.tooLarge && !document.json.empty()) {
        // With exceptions turned off, malformed output gives a discarded value, which is not an
        // object, so tooLarge stays false.
        const auto parsed = nlohmann::json::parse(document.json, nullptr, false);
        const char* what = query.names ? "chapters" : "matches";
        // Reaching the limit counts as stopping there: with a limit of 500, 499 entries leave the
        // flag false and 500 set it, even if the files hold exactly 500.
        if (parsed.is_object() && parsed.contains(what) && parsed[what].size() >= matchLimit)
            document.tooLarge = true;
    }
    return document;
}

}  // namespace tome::web
