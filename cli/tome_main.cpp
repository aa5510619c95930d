// tome: reads compressed help files chapter by chapter (list, show, search,
// test, info; as pages with serve and html) and packs and unpacks them like
// TOMEPK and TOMEUN. This file holds the command line: the table of
// subcommands, each defined in a file of its own, and the one-line messages
// of a wrong command line.
#include <cctype>
#include <clocale>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <string_view>

#include <tome/tome.h>
#include <CLI/CLI.hpp>

#include "cli/checksum_command.h"
#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/pack_commands.h"
#include "cli/read_commands.h"
#include "cli/search_command.h"
#include "cli/test_command.h"
#include "cli/view_command.h"
#if TOME_WITH_WEB
#include "cli/web/html_export.h"
#include "cli/web/serve_command.h"
#else
#include "cli/web_handover.h"
#endif

namespace {

using namespace tome::cli;

// The subcommands, in the order --help lists them.
constexpr CommandRegistration Commands[] = {
    AddListCommand,  AddShowCommand, AddSearchCommand, AddViewCommand,     AddTestCommand,
    AddInfoCommand,  AddPackCommand, AddUnpackCommand, AddChecksumCommand,
#if TOME_WITH_WEB
    AddServeCommand, AddHtmlCommand,
#else
    AddWebHandoverCommands,  // run by tome-web
#endif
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
    // An option given more often than it may be: "-o a -o b".
    static const std::regex tooMany(R"((\S+): At Most (\d+) required but received (\d+))");
    if (std::smatch m; std::regex_search(text, m, tooMany)) {
        const std::string once = m[2] == "1" ? "once" : m[2].str() + " times";
        text = m[1].str() + ": given " + m[3].str() + " times; give it " + once + " at most";
        return command.empty() ? text : command + ": " + text;
    }
    for (char& c : text)
        if (c == '\n') c = ' ';
    return command.empty() ? text : command + ": " + text;
}

// The argument parser takes a word such as "-9" for a negative number, so a
// mistyped option would become a file name ("Cannot open -9"). Such a word
// is an unknown option unless it is the value of the option before it or
// comes after "--".
std::string NumberLikeOption(const CLI::App& command, int argc, char** argv) {
    bool valueNext = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") return {};
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string_view::npos) continue;
        if (std::isdigit(static_cast<unsigned char>(word[1])) != 0) return std::string(word);
        const CLI::Option* option = command.get_option_no_throw(std::string(word));
        valueNext = option != nullptr && option->get_type_size() != 0;
    }
    return {};
}

int Run(int argc, char** argv) {
#if !TOME_WITH_WEB
    if (IsWebCommand(argc, argv)) return HandOverToWeb(argv);
#endif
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
    // Before the command only --help and --version mean anything: "tome -V"
    // is an unknown option, not a missing command.
    if (argc > 1 && argv[1][0] == '-') {
        const std::string_view first = argv[1];
        if (first != "-h" && first != "--help" && first != "--version") {
            PrintError("unknown option '" + std::string(first) + "' (see tome --help)");
            return ExitUsage;
        }
    }
    if (argc > 2) {
        if (std::string unknown = NumberLikeOption(*app.get_subcommand(argv[1]), argc, argv);
            !unknown.empty()) {
            PrintError("unknown option '" + unknown + "' for " + argv[1]);
            return ExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
        if (!chosen) return ExitUsage;
        const int code = chosen();
        return code == ExitOk && MetDamage() ? ExitFault : code;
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
