// tome: reads compressed help files chapter by chapter (list, show, search,
// test, info; as pages with serve and html) and packs and unpacks them like
// TOMEPK and TOMEUN. This file holds the command line: the table of
// subcommands, each defined in a file of its own, and the one-line messages
// of a wrong command line.
#include <clocale>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <tome/tome.h>
#include <CLI/CLI.hpp>

#include "tome/cli_support.h"
#include "tome/command_line.h"
#include "tome/pack_commands.h"
#include "tome/read_commands.h"
#include "tome/search_command.h"
#include "tome/test_command.h"
#include "tome/view_command.h"
#include "tome/web/html_export.h"
#include "tome/web/serve_command.h"

namespace {

using namespace tome::cli;

// The subcommands, in the order --help lists them.
constexpr CommandRegistration Commands[] = {
    AddListCommand, AddShowCommand, AddSearchCommand, AddViewCommand, AddTestCommand,
    AddInfoCommand, AddPackCommand, AddUnpackCommand, AddServeCommand, AddHtmlCommand,
};

std::string CommandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names += names.empty() ? "" : ", ";
        names += command->get_name();
    }
    return names;
}

// CLI11's words for a wrong command line, made one line in the style of
// the other messages: "unknown option '--bogus'", "list: missing FILE".
std::string UsageText(const CLI::ParseError& error, const CLI::App& app) {
    std::string text = error.what();
    std::string command;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->parsed()) command = sub->get_name();
    const std::string_view notExpected = "argument was not expected: ";
    const std::string_view notExpectedMany = "arguments were not expected: ";
    size_t at = text.find(notExpected);
    const size_t skip = at != std::string::npos ? notExpected.size() : notExpectedMany.size();
    if (at == std::string::npos) at = text.find(notExpectedMany);
    if (at != std::string::npos) {
        std::string first = text.substr(at + skip);
        first = first.substr(0, first.find(' '));
        const bool option = first.size() > 1 && first[0] == '-';
        return (option ? "unknown option '" : "unexpected argument '") + first + "'" +
               (command.empty() ? "" : " for " + command);
    }
    if (const size_t required = text.find(" is required"); required != std::string::npos) {
        if (command.empty()) return "no command given (" + CommandNames(app) + ")";
        return command + ": missing " + text.substr(0, required);
    }
    for (char& c : text)
        if (c == '\n') c = ' ';
    return command.empty() ? text : command + ": " + text;
}

int Run(int argc, char** argv) {
    CLI::App app{"Read, check, pack and unpack compressed help files (.HLZ) chapter by chapter.", "tome"};
    app.set_version_flag("--version", std::string("tome ") + tome::LibraryVersion());
    app.require_subcommand(1, 1);
    app.footer("Run 'tome COMMAND --help' for the options of a command.");
    CommandRun chosen;
    for (CommandRegistration add : Commands)
        add(app, chosen);
    for (CLI::App* command : app.get_subcommands({})) {
        for (CLI::Option* option : command->get_options())
            if (option->get_positional()) option->type_name("");  // "FILE ...", not "FILE TEXT ..."
    }

    // A first word that is no command is named as such, not as a missing one.
    auto isCommand = [&](std::string_view word) {
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->get_name() == word) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
        PrintError(std::string("unknown command '") + argv[1] + "' (commands: " + CommandNames(app) + ")");
        return ExitUsage;
    }
    try {
        app.parse(argc, argv);
        return chosen ? chosen() : ExitUsage;
    } catch (const CLI::ParseError& error) {
        // --help and --version come as parse "errors" with exit code 0.
        if (error.get_exit_code() == 0) return app.exit(error);
        PrintError(UsageText(error, app));
        return ExitUsage;
    } catch (const UsageError& error) {
        PrintError(error.what());
        return ExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Names are shown by the width of their characters in the user's encoding.
    std::setlocale(LC_CTYPE, "");
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory");
        return ExitFault;
    }
}
