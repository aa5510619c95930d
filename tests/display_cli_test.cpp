// tome show, search and view off a terminal: into a pipe the stored bytes
// go out unchanged unless --encoding asks for the terminal's encoding (here
// UTF-8); search then matches in that encoding. The viewer refuses to run
// without a terminal and reports a bad file or chapter as the others do.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// Lines of code page 437: box drawing, an e acute (0x82), a u umlaut (0x81).
const std::string Cp437Text =
    "\fBoxes  Box drawing\r\n"
    "\xC9\xCD\xCD\xBB caf\x82\r\n"
    "\xC8\xCD\xCD\xBC \x81"
    "ber\r\n";
const std::string Cp437AsUtf8 =
    "Boxes  Box drawing\n"
    "\u2554\u2550\u2550\u2557 caf\u00E9\n"
    "\u255A\u2550\u2550\u255D \u00FCber\n";

std::string Packed(const ScratchDir& dir, const std::string& text, const std::string& name) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(PackText(text, packed, PackSettings{}).Ok());
    WriteFileBytes(dir / name, packed);
    return dir / name;
}

// tome in a UTF-8 locale, its output into a pipe.
RunResult Tome(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"LC_ALL=C.UTF-8", TOME_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

TEST(DisplayCliTest, ShowIntoAPipeKeepsTheStoredBytesUnlessAskedToConvert) {
    ScratchDir dir;
    const std::string file = Packed(dir, Cp437Text, "BOXES.HLZ");
    std::string stored = Cp437Text.substr(1);
    for (size_t at; (at = stored.find("\r\n")) != std::string::npos;)
        stored.replace(at, 2, "\n");
    stored = "\f" + stored;
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{}, stored},
        {{"--no-pager"}, stored},
        {{"--encoding", "cp437"}, "\f" + Cp437AsUtf8},
        {{"--encoding", "auto"}, "\f" + Cp437AsUtf8},  // not valid UTF-8: code page 437
        {{"--encoding", "latin1"},
         "\fBoxes  Box drawing\n\u00C9\u00CD\u00CD\u00BB caf\u0082\n"
         "\u00C8\u00CD\u00CD\u00BC \u0081ber\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {file, "Boxes"});
        RunResult run = Tome(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out) << (c.options.empty() ? "" : c.options.back());
    }
    // A UTF-8 text shown as UTF-8 is the stored bytes, whatever is asked.
    const std::string utf8 = "\fUtf  Text\r\n\u2500\u2502 na\u00EFve\r\n";
    const std::string utf8File = Packed(dir, utf8, "UTF.HLZ");
    for (const char* encoding : {"auto", "utf-8"}) {
        RunResult run = Tome({"show", "--encoding", encoding, utf8File, "Utf"});
        EXPECT_EQ(run.out, "\fUtf  Text\n\u2500\u2502 na\u00EFve\n") << encoding;
    }
    RunResult bad = Tome({"show", "--encoding", "ebcdic", file, "Boxes"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.empty());
}

TEST(DisplayCliTest, SearchMatchesTheTextAsTheEncodingReadsItWhereverItGoes) {
    ScratchDir dir;
    const std::string file = Packed(dir, Cp437Text, "BOXES.HLZ");
    RunResult converted = Tome({"search", "--encoding", "cp437", "caf\u00E9", file});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, "Boxes:2:\u2554\u2550\u2550\u2557 caf\u00E9\n");
    // Into a pipe without --encoding the text is still read by the auto rule
    // (code page 437 here) to be matched, and the stored bytes are written;
    // under the C locale the pattern's bytes are taken as UTF-8.
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        for (const char* pattern : {"caf\u00E9", "-E"}) {
            std::vector<std::string> args = {std::string("LC_ALL=") + locale, TOME_PATH, "search"};
            if (std::string(pattern) == "-E") {
                args.insert(args.end(), {"-E", "c.f\u00E9$"});
            } else {
                args.push_back(pattern);
            }
            args.push_back(file);
            RunResult piped = RunProgram("/usr/bin/env", args);
            EXPECT_EQ(piped.exitCode, 0) << piped.err;
            EXPECT_EQ(piped.out, "Boxes:2:\xC9\xCD\xCD\xBB caf\x82\n");
        }
    }
    EXPECT_EQ(Tome({"search", "\u00FCber", file}).out,
              "Boxes:3:\xC8\xCD\xCD\xBC \x81"
              "ber\n");
    // The stored byte alone is no longer a match: the text is code page 437.
    EXPECT_EQ(Tome({"search", "caf\x82", file}).exitCode, 1);
    // Chapter names are read the same way.
    const std::string named = Packed(dir, "\fR\x82sum\x82 of it\r\nline\r\n", "NAMED.HLZ");
    RunResult names = Tome({"search", "--names", "R\u00E9sum\u00E9", named});
    EXPECT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.out, "#1 R\x82sum\x82\n");
}

TEST(DisplayCliTest, ViewNeedsATerminalAndReportsBadFilesAndChapters) {
    ScratchDir dir;
    const std::string file = Packed(dir, Cp437Text, "BOXES.HLZ");
    WriteFileText(dir / "NOT.HLZ", "not a help file");
    const struct {
        std::vector<std::string> args;
        const char* words;
    } cases[] = {
        {{"view", file}, "needs a terminal"},
        {{"view", file, "Boxes"}, "needs a terminal"},
        {{"view", dir / "MISSING.HLZ"}, "No such file"},
        {{"view", dir / "NOT.HLZ"}, "Not a compressed help file"},
        {{"view", file, "Nothing"}, "No chapter named 'Nothing'"},
    };
    for (const auto& c : cases) {
        RunResult run = Tome(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args.back();
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err.rfind("tome: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
    EXPECT_EQ(Tome({"view", "--encoding", "klingon", file}).exitCode, 2);
}

// Chapter names stored in code page 437 are read with --encoding (the auto
// rule by default) wherever a person types or reads them: given to show and
// view, listed with --encoding, written in JSON; into a pipe without
// --encoding list keeps the stored bytes, as show does with the text.
TEST(DisplayCliTest, NamesInCodePage437AreTypedListedAndWrittenInJson) {
    ScratchDir dir;
    const std::string file = Packed(dir,
                                    "\fR\x82sum\x82  Summary\r\nshort\r\n\f\x9a"
                                    "bersicht\r\nall\r\n\fR\x82gles\r\nrules\r\n",
                                    "NAMES.HLZ");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } shown[] = {
        {{"show", file, "R\u00e9sum\u00e9"}, "\fR\x82sum\x82  Summary\nshort\n"},
        {{"show", file, "r\u00e9sum\u00e9"}, "\fR\x82sum\x82  Summary\nshort\n"},
        {{"show", file, "\u00dcber"},
         "\f\x9a"
         "bersicht\nall\n"},
        {{"show", "--encoding", "cp437", file, "R\u00e9g"}, "\fR\u00e9gles\nrules\n"},
        {{"show", file, "R\x82sum\x82"}, "\fR\x82sum\x82  Summary\nshort\n"},  // the stored bytes still match
        {{"list", "--names", "--encoding", "auto", file}, "R\u00e9sum\u00e9\n\u00dcbersicht\nR\u00e9gles\n"},
        {{"list", "--names", file},
         "R\x82sum\x82\n\x9a"
         "bersicht\nR\x82gles\n"},
    };
    for (const auto& c : shown) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult run = Tome(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    RunResult ambiguous = Tome({"show", file, "R"});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_NE(ambiguous.err.find("matches #1 R\u00e9sum\u00e9, #3 R\u00e9gles"), std::string::npos)
        << ambiguous.err;

    RunResult json = Tome({"list", "--json", file});
    EXPECT_NE(json.out.find("\"name\": \"R\u00e9sum\u00e9\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\": \"\u00dcbersicht\""), std::string::npos) << json.out;
    RunResult found = Tome({"search", "--json", "-i", "rules", file});
    EXPECT_NE(found.out.find("\"name\": \"R\u00e9gles\""), std::string::npos) << found.out;

    // view finds the chapter; only then does it ask for a terminal.
    RunResult view = Tome({"view", file, "R\u00e9sum\u00e9"});
    EXPECT_EQ(view.exitCode, 1);
    EXPECT_EQ(view.err.find("No chapter"), std::string::npos) << view.err;
}

}  // namespace
}  // namespace tome::test
