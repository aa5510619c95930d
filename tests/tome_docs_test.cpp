// The documents against the program: every example of the README's tome
// section and of the manual page runs as written on the bundled sample; one
// version string everywhere; the bash completion offers the commands, each
// command's options as --help lists them, and the chapters of a file.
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
std::string Complete(const ScratchDir& dir, const std::string& words) {
    const std::string script = "PATH='" + TomeDir() + "':$PATH; source '" + SourceDir() +
                               "/tome/completion/tome'; COMP_WORDS=(" + words +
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

    // Every option of every command's --help, and no other.
    for (const char* command : {"list", "show", "search", "test", "info", "pack", "unpack"}) {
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
