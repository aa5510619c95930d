// How a subcommand joins tome's command line: a registration function adds
// it to the CLI11 application and, when it is the command chosen, leaves the
// code that runs it. tome_main.cpp lists the registrations; a new command is
// one function and one line there.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace tome::cli {

// Runs the chosen command once the whole command line is parsed; returns
// the exit code. It may throw UsageError for options that do not go together.
using CommandRun = std::function<int()>;

// Adds one subcommand to app; its callback sets chosen.
using CommandRegistration = void (*)(CLI::App& app, CommandRun& chosen);

// The flags that mean the same in every command that has them.
struct CommonFlags {
    bool quiet = false;    // -q: no warnings, no progress
    bool verbose = false;  // -v: a line of statistics per file
    bool force = false;    // -f: replace outputs, write to or read from a terminal
    bool json = false;     // --json: one JSON document on standard output
};

void AddQuietFlag(CLI::App& command, CommonFlags& flags);
void AddForceFlag(CLI::App& command, CommonFlags& flags, const std::string& what);
void AddJsonFlag(CLI::App& command, CommonFlags& flags);

// A file from the command line: "-" is standard input (or output).
inline bool IsStream(const std::string& name) {
    return name == "-";
}

}  // namespace tome::cli
