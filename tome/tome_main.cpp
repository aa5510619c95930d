// tome: reads compressed help files chapter by chapter (list, show, search,
// test, info) and packs and unpacks them like TOMEPK and TOMEUN. This file
// holds the command line; each subcommand group lives in a file of its own.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tome/cli_support.h"
#include "tome/pack_commands.h"
#include "tome/read_commands.h"
#include "tome/search_command.h"
#include "tome/show_output.h"
#include "tome/test_command.h"
#include "tome/view_command.h"

#ifndef TOME_VERSION
#define TOME_VERSION "unknown"
#endif

namespace {

using namespace tome::cli;

int Run(int argc, char** argv) {
    CLI::App app{"Read, check, pack and unpack compressed help files (.HLZ) chapter by chapter.", "tome"};
    app.set_version_flag("--version", "tome " TOME_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Run 'tome COMMAND --help' for the options of a command.");

    int result = ExitOk;
    std::string file;

    CLI::App* list = app.add_subcommand("list", "List the chapters: number, name, lines, bytes, blocks");
    list->add_option("FILE", file, "Compressed help file")->required();
    list->callback([&] { result = RunList(file); });

    std::vector<std::string> names;
    bool crlf = false;
    CLI::App* show = app.add_subcommand("show", "Write the text of the named chapters");
    show->add_option("FILE", file, "Compressed help file")->required();
    show->add_option("NAME", names,
                     "Chapter name (exact, then any case, then a unique prefix) or #N for chapter number N")
        ->required();
    show->add_flag("--crlf", crlf, "End lines with carriage return and line feed");
    show->add_flag("--no-pager", CommandDisplayOptions().noPager, "Print straight, without the pager");
    show->add_option("--encoding", CommandDisplayOptions().encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    show->callback([&] { result = RunShow(file, names, crlf); });

    std::string pattern;
    bool ignoreCase = false, namesOnly = false;
    CLI::App* search = app.add_subcommand("search", "Find the lines that contain a text");
    search->add_option("FILE", file, "Compressed help file")->required();
    search->add_option("PATTERN", pattern, "Text to look for (plain text, not a regular expression)")
        ->required();
    search->add_flag("-i,--ignore-case", ignoreCase, "Ignore ASCII case");
    search->add_flag("--names", namesOnly, "Search chapter names only");
    search
        ->add_option("--encoding", CommandDisplayOptions().encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    search->callback([&] { result = RunSearch(file, pattern, ignoreCase, namesOnly); });

    std::string viewChapter, viewEncoding;
    CLI::App* view = app.add_subcommand("view", "Read the file on a full screen: contents, chapters, search");
    view->add_option("FILE", file, "Compressed help file")->required();
    view->add_option("CHAPTER", viewChapter, "Chapter to open, as for show");
    view->add_option("--encoding", viewEncoding, "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    view->callback([&] { result = RunView(file, viewChapter, viewEncoding); });

    std::vector<std::string> files;
    CLI::App* test = app.add_subcommand("test", "Check files completely: container, every block, the index");
    test->add_option("FILE", files, "Compressed help files")->required();
    test->callback([&] { result = RunTest(files); });

    CLI::App* info = app.add_subcommand("info", "Show block size, block count, sizes, ratio and chapters");
    info->add_option("FILE", file, "Compressed help file")->required();
    info->callback([&] { result = RunInfo(file); });

    PackOptions pack;
    CLI::App* packCommand =
        app.add_subcommand("pack", "Pack a plain help text, byte for byte as TOMEPK does");
    packCommand->add_option("INPUT", pack.input, "Plain help text, or - for standard input")->required();
    packCommand->add_option("-o,--output", pack.output,
                            "Output file, or - for standard output (default: the input's base name + .HLZ)");
    packCommand
        ->add_option("-b,--block-size", pack.blockUnits, "Blocks of K x 1024 bytes (default 6000 bytes)")
        ->check(CLI::Range(1, 15));
    packCommand->add_option("-j,--jobs", pack.jobs, "Threads for coding blocks")->check(CLI::Range(1, 256));
    packCommand->add_flag("--lf", pack.lineFeedEnds, "Also take a line feed alone as a line end");
    packCommand->callback([&] { result = RunPack(pack); });

    UnpackOptions unpack;
    CLI::App* unpackCommand = app.add_subcommand("unpack", "Unpack to the plain help text, as TOMEUN does");
    unpackCommand->add_option("FILE", unpack.input, "Compressed help file")->required();
    unpackCommand->add_option(
        "-o,--output", unpack.output,
        "Output file, or - for standard output (default: the input's base name + .HLP)");
    unpackCommand->add_option("-j,--jobs", unpack.jobs, "Threads for expanding blocks")
        ->check(CLI::Range(1, 256));
    unpackCommand->add_flag("--lf", unpack.lineFeedEnds, "End lines with a line feed alone");
    unpackCommand->callback([&] { result = RunUnpack(unpack); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version are reported as parse "errors" with code 0.
        int code = app.exit(error);
        return code == 0 ? ExitOk : ExitUsage;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory");
        return ExitFault;
    }
}
