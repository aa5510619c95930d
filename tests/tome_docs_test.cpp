// The documents against the program: every example of the README's tome
// section and of the manual page runs as written on the bundled sample; one
// version string everywhere; the bash completion offers the commands, each
// command's options as --help lists them, and the chapters of a file.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

std::string TomeDir() {
    const std::string path = TomePath();
    return path.substr(0, path.rfind('/'));
}

// Runs the examples in order in one scratch folder that holds the sample.
void RunExamples(const std::vector<std::string>& examples, const std::string& source) {
    ASSERT_FALSE(examples.empty()) << "no examples found in " << source;
    ScratchDir dir;
    WriteFileText(dir / "MANUAL.TXT", ReadFileText(SourceDir() + "/sample/MANUAL.TXT"));
    RunOptions options;
    options.cwd = dir.path;
    for (const std::string& example : examples) {
        RunResult run = RunProgram("/bin/sh", {"-c", "PATH='" + TomeDir() + "':$PATH; " + example}, options);
        EXPECT_EQ(run.exitCode, 0) << source << ": " << example << "\n" << run.err;
        if (example.find(" -o ") == std::string::npos && example.find("pack") == std::string::npos) {
            EXPECT_FALSE(run.out.empty()) << source << ": " << example;
        }
        // No message, but the note that manual.txt (written with --lf) has LF line ends.
        if (example.find("manual.txt") == std::string::npos) {
            EXPECT_EQ(run.err.find("tome: "), std::string::npos) << source << ": " << example << "\n"
                                                                 << run.err;
        }
    }
}

TEST(TomeDocsTest, EveryReadmeExampleRuns) {
    std::istringstream readme(ReadFileText(SourceDir() + "/README.md"));
    std::vector<std::string> examples;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) inSection = line.starts_with("## tome");
        if (inSection && line.starts_with("    tome ")) examples.push_back(line.substr(4));
    }
    RunExamples(examples, "README.md");
}

TEST(TomeDocsTest, EveryManualPageExampleRuns) {
    std::istringstream page(ReadFileText(std::string(TOME_MAN_DIR) + "/tome.1"));
    std::vector<std::string> examples;
    bool inExamples = false, inBlock = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH")) inExamples = line == ".SH EXAMPLES";
        if (!inExamples) continue;
        if (line == ".nf" || line == ".fi") {
            inBlock = line == ".nf";
            continue;
        }
        if (!inBlock) continue;
        examples.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
    }
    RunExamples(examples, "tome.1");
}

// The manual page is sound for groff (no warning at its strictest) and in
// its structure: each section once, and every command that `tome --help`
// lists has its entry under COMMANDS and nowhere else.
TEST(TomeDocsTest, ManualPageStructure) {
    const std::string path = std::string(TOME_MAN_DIR) + "/tome.1";
    RunResult groff = RunProgram("/bin/sh", {"-c", "groff -ww -z -man '" + path + "'"});
    EXPECT_EQ(groff.exitCode, 0) << groff.err;
    EXPECT_EQ(groff.err, "");

    std::vector<std::string> commands;
    std::istringstream help(Tome({"--help"}).out);
    bool inCommands = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "Subcommands:")
            inCommands = true;
        else if (line.empty())
            inCommands = false;
        else if (inCommands)
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_FALSE(commands.empty());

    std::istringstream page(ReadFileText(path));
    std::set<std::string> sections;
    std::map<std::string, std::string> entryIn;  // command -> the section its entry is in
    std::string section, previous;
    for (std::string line; std::getline(page, line); previous = line) {
        if (line.starts_with(".SH ")) {
            section = line.substr(4);
            EXPECT_TRUE(sections.insert(section).second) << "a second section " << section;
        }
        // An entry: a tag line right after .TP that begins with the command's name.
        if (previous.starts_with(".TP") && line.starts_with(".BI ")) {
            const std::string word = line.substr(4, line.find(' ', 4) - 4);
            if (std::find(commands.begin(), commands.end(), word) != commands.end()) {
                EXPECT_EQ(entryIn.count(word), 0u) << word << " has two entries";
                entryIn[word] = section;
            }
        }
    }
    for (const std::string& command : commands)
        EXPECT_EQ(entryIn[command], "COMMANDS") << command;
}

TEST(TomeDocsTest, OneVersionEverywhere) {
    const std::string version = TOME_PROJECT_VERSION;
    EXPECT_EQ(Tome({"--version"}).out, "tome " + version + "\n");
    EXPECT_EQ(std::string(LibraryVersion()), version);
    for (const char* page : {"TOMEPK.1", "TOMEUN.1", "tome.1"}) {
        const std::string text = ReadFileText(std::string(TOME_MAN_DIR) + "/" + page);
        const std::string header = text.substr(0, text.find('\n'));
        EXPECT_NE(header.find("\"tome " + version + "\""), std::string::npos) << page << ": " << header;
    }
}

// Completes the words as bash would ask for them; the candidates, one a line.
std::string Complete(const ScratchDir& dir, const std::string& words, const std::string& locale = "C") {
    const std::string script = "export LC_ALL=" + locale + "; PATH='" + TomeDir() + "':$PATH; source '" +
                               SourceDir() + "/cli/completion/tome'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tome; printf '%s\\n' "
                               "\"${COMPREPLY[@]}\"";
    RunOptions options;
    options.cwd = dir.path;
    RunResult run = RunProgram("/bin/bash", {"-c", script}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST(TomeDocsTest, BashCompletionOffersCommandsOptionsAndChapters) {
    ScratchDir dir;
    PackWithTomepk(dir, "\fIntro\r\n\fInstall x\r\n\fUsage\r\n\f$(touch${IFS}pwned)\r\n", "HELP");
    WriteFileText(dir / "notes.txt", "");
    EXPECT_EQ(Complete(dir, "tome li"), "list\n");
    EXPECT_EQ(Complete(dir, "tome un"), "unpack\n");
    EXPECT_EQ(Complete(dir, "tome search --ig"), "--ignore-case\n");
    EXPECT_EQ(Complete(dir, "tome show HELP.HLZ I"), "Intro\nInstall\n");
    EXPECT_EQ(Complete(dir, "tome show --crlf HELP.HLZ Intro U"), "Usage\n");
    EXPECT_EQ(Complete(dir, "tome show HELP.HLZ '$'"), "\\$\\(touch\\$\\{IFS\\}pwned\\)\n");
    EXPECT_FALSE(FileExists(dir / "pwned"));
    EXPECT_EQ(Complete(dir, "tome list ''"), "HELP.HLZ\n");
    EXPECT_EQ(Complete(dir, "tome pack n"), "notes.txt\n");
    EXPECT_EQ(Complete(dir, "tome search ''"), "\n");  // the pattern: nothing to offer
    // view: one chapter after the file; a file name with a blank, quoted or
    // escaped as typed on the command line.
    WriteFileBytes(dir / "MY HELP.HLZ", ReadFileBytes(dir / "HELP.HLZ"));
    const struct {
        const char* words;
        const char* offered;
    } views[] = {
        {"tome view HELP.HLZ I", "Intro\nInstall\n"},  {"tome view --encoding cp437 HELP.HLZ U", "Usage\n"},
        {"tome view HELP.HLZ Intro U", "\n"},          {"tome view 'MY HELP.HLZ' U", "Usage\n"},
        {"tome view \"'MY HELP.HLZ'\" U", "Usage\n"},  {"tome view 'MY\\ HELP.HLZ' U", "Usage\n"},
        {"tome show \"'MY HELP.HLZ'\" Us", "Usage\n"}, {"tome view --encoding c", "cp437\n"},
    };
    for (const auto& view : views)
        EXPECT_EQ(Complete(dir, view.words), view.offered) << view.words;

    // Names in code page 437 are offered as the user types them, in the
    // locale's character set; --encoding before the file is heeded.
    PackWithTomepk(dir, "\fR\x82sum\x82\r\n\fR\x82gles\r\n", "CP");
    EXPECT_EQ(Complete(dir, "tome show CP.HLZ R", "C.UTF-8"), "R\u00e9sum\u00e9\nR\u00e9gles\n");
    EXPECT_EQ(Complete(dir, "tome view CP.HLZ R\u00e9s", "C.UTF-8"), "R\u00e9sum\u00e9\n");
    EXPECT_EQ(Complete(dir, "tome show --encoding latin1 CP.HLZ R", "C.UTF-8"),
              "$'R\\302\\202sum\\302\\202'\n$'R\\302\\202gles'\n");  // U+0082, quoted
    EXPECT_EQ(Complete(dir, "tome show --encoding c"), "cp437\n");

    // Every option of every command's --help, and no other.
    for (const char* command :
         {"list", "show", "search", "test", "info", "pack", "unpack", "serve", "html"}) {
        SCOPED_TRACE(command);
        const std::string help = Tome({command, "--help"}).out;
        std::set<std::string> listed;
        const std::regex option(R"((?:^|[ ,])(--?[A-Za-z][-A-Za-z]*))");
        for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
            listed.insert((*it)[1]);
        listed.erase("-");
        std::set<std::string> offered;
        std::istringstream words(Complete(dir, std::string("tome ") + command + " -"));
        for (std::string word; std::getline(words, word);)
            offered.insert(word);
        EXPECT_EQ(offered, listed);
    }
}

}  // namespace
}  // namespace tome::test
