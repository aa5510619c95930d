// `tome search`. Each matching line is written as "NAME:LINE:TEXT" (with
// "FILE:" in front when several files are searched), where NAME is the
// chapter's name ("#N" for a chapter without one, "#0" for the preamble) and
// LINE counts from 1 at the chapter's heading line, or with -n from 1 at the
// first line of the text. Context lines take "-" where a match takes ":",
// and "--" stands between groups that do not touch, as grep writes them.
//
// Lines are matched as the text had them: the packer stores a line longer
// than 254 characters as pieces of 254 and a rest (an empty rest when the
// line is a multiple of 254 long), so a stored line of exactly 254
// characters is joined with what follows it in its chapter before matching,
// and a match across the cut is found. Such a line counts as one line.
#include "tome/search_command.h"

#include <algorithm>
#include <deque>

#include <tome/tome.h>

#include "tome/cli_support.h"
#include "tome/show_output.h"
#include "tome/help_input.h"
#include "tome/json_output.h"
#include "tome/line_numbering.h"

namespace tome::cli {

namespace {

std::string Label(const Chapter& chapter) {
    return chapter.name.empty() ? "#" + std::to_string(chapter.number) : chapter.name;
}

Json ChapterJson(const Chapter& chapter) {
    return Json{{"number", chapter.number}, {"name", NameInUtf8(chapter.name)}};
}

struct HeldLine {
    uint64_t number = 0;    // as printed: in the chapter, or in the text with -n
    uint64_t textLine = 0;  // in the whole text, to tell groups apart
    std::string label;
    std::string text;
};

// The search of one file, line by line in text order.
class FileSearch {
  public:
    FileSearch(const SearchOptions& options, LineMatcher& matcher, std::string shown, std::string filePrefix,
               int after, int before, Json* json)
        : options(options),
          matcher(matcher),
          shown(std::move(shown)),
          filePrefix(std::move(filePrefix)),
          after(after),
          before(before),
          json(json) {}

    // False when the file could not be read to its end, or a line could
    // not be matched; the reason is printed.
    bool Run(HelpReader& file);
    bool Matched() const { return matched > 0; }
    bool Done() const { return stopAll; }

  private:
    // text: a line as the packed text had it, made of storedLines stored
    // lines that unpack writes as unpackedLines lines.
    bool OnLogicalLine(const Chapter& chapter, std::string_view text, uint64_t storedLines, uint64_t unpackedLines);
    void Print(char separator, uint64_t number, const std::string& label, std::string_view text);
    bool Flush();

    const SearchOptions& options;
    const Numbering numbering = ParseNumbering(options.numbering);
    LineMatcher& matcher;
    std::string shown;       // what messages call the file
    std::string filePrefix;  // "FILE:" shown, or empty
    int after, before;
    Json* json;

    std::string label;  // of the chapter being read
    uint64_t chapterLine = 0, textLine = 0;  // logical lines so far, as the packed text had them
    // Lines before the current one in the numbering shown (--numbering).
    uint64_t chapterShown = 0, textShown = 0;
    uint64_t chapterMatches = 0;
    uint64_t matched = 0;
    std::deque<HeldLine> held;  // the last lines not written, for -B
    int afterLeft = 0;
    uint64_t lastWritten = 0;  // text line last written, 0 for none
    bool stopChapter = false, stopAll = false;
    std::string failure;
    std::string out;
};

void FileSearch::Print(char separator, uint64_t number, const std::string& lineLabel, std::string_view text) {
    out += filePrefix;
    out += ShownOnOutput(lineLabel);
    out += separator;
    out += std::to_string(number);
    out += separator;
    out.append(text);
    out += '\n';
}

bool FileSearch::Flush() {
    const bool written = out.empty() || WriteOutput(out);
    out.clear();
    return written;
}

bool FileSearch::OnLogicalLine(const Chapter& chapter, std::string_view text, uint64_t storedLines,
                               uint64_t unpackedLines) {
    ++chapterLine;
    ++textLine;
    // The number of a line is that of its first line in the numbering asked for.
    const uint64_t weight = numbering == Numbering::Stored ? storedLines
                            : numbering == Numbering::Input ? 1
                                                            : unpackedLines;
    const uint64_t chapterNumber = chapterShown + 1, textNumber = textShown + 1;
    chapterShown += weight;
    textShown += weight;
    const int result = matcher.Match(text, failure);
    if (result < 0) {
        failure = "line " + std::to_string(textNumber) + ": " + failure;
        stopAll = true;
        return false;
    }
    const uint64_t number = options.textLineNumbers ? textNumber : chapterNumber;
    if (result == 0) {
        if (afterLeft > 0) {
            --afterLeft;
            Print('-', number, label, text);
            lastWritten = textLine;
        } else if (before > 0) {
            held.push_back({number, textLine, label, std::string(text)});
            if (held.size() > static_cast<size_t>(before)) held.pop_front();
        }
        return true;
    }
    ++matched;
    ++chapterMatches;
    if (options.silent) {
        stopAll = true;
        return false;
    }
    if (options.chaptersOnly) {
        stopChapter = true;
        return false;
    }
    if (options.count) return true;
    if (json) {
        json->push_back({{"file", shown},
                         {"chapter", ChapterJson(chapter)},
                         {"line", chapterNumber},
                         {"textLine", textNumber},
                         {"text", std::string(text)}});
        if (options.stopAfter > 0 && json->size() >= options.stopAfter) {
            stopAll = true;
            return false;
        }
        return true;
    }
    const uint64_t firstShown = held.empty() ? textLine : held.front().textLine;
    if (after >= 0 && lastWritten > 0 && firstShown > lastWritten + 1) out += "--\n";
    for (const HeldLine& line : held)
        Print('-', line.number, line.label, line.text);
    held.clear();
    Print(':', number, label, text);
    lastWritten = textLine;
    afterLeft = std::max(after, 0);
    if (out.size() >= (1u << 16) && !Flush()) {
        stopAll = true;
        return false;
    }
    return true;
}

bool FileSearch::Run(HelpReader& file) {
    bool firstLine = true;  // of the whole text
    for (const Chapter& chapter : file.Chapters()) {
        label = Label(chapter);
        ConvertForDisplay(label);
        chapterLine = chapterShown = 0;
        chapterMatches = 0;
        stopChapter = false;
        // Pieces of a long line: a stored line of exactly StoredLineMax
        // characters goes on in the next one.
        std::string joined;
        bool joining = false;
        uint64_t stored = 0, unpacked = 0;  // of the logical line being joined
        // Matched in the terminal's encoding when the lines are shown in it.
        const bool converting = DisplayConverts();
        auto logical = [&](std::string_view line) {
            const uint64_t storedLines = stored, unpackedLines = unpacked;
            stored = unpacked = 0;
            if (!converting) return OnLogicalLine(chapter, line, storedLines, unpackedLines);
            std::string shownLine(line);
            ConvertForDisplay(shownLine);
            return OnLogicalLine(chapter, shownLine, storedLines, unpackedLines);
        };
        Status status = file.ForEachLine(chapter, [&](std::string_view line) {
            // Only the numbers after the text's last line would tell its
            // last line apart: it is numbered as any other.
            ++stored;
            unpacked += UnpackedLines(line, firstLine, false);
            firstLine = false;
            if (joining) {
                joined.append(line);
                if (line.size() == StoredLineMax) return true;
                joining = false;
                return logical(joined);
            }
            if (line.size() == StoredLineMax) {
                joined.assign(line);
                joining = true;
                return true;
            }
            return logical(line);
        });
        if (status.Ok() && joining && !stopChapter && !stopAll) logical(joined);
        if (!status.Ok()) failure = StatusText(status);
        if (!failure.empty()) {
            Flush();
            PrintError(shown + ": " + failure);
            return false;
        }
        if (chapterMatches > 0 && options.chaptersOnly && !options.silent) {
            if (json) {
                json->push_back({{"file", shown}, {"chapter", ChapterJson(chapter)}});
            } else {
                out += filePrefix + ShownOnOutput(label) + "\n";
            }
        } else if (chapterMatches > 0 && options.count && !options.silent) {
            if (json) {
                json->push_back(
                    {{"file", shown}, {"chapter", ChapterJson(chapter)}, {"count", chapterMatches}});
            } else {
                out += filePrefix + ShownOnOutput(label) + ":" + std::to_string(chapterMatches) + "\n";
            }
        }
        if (stopAll) break;
    }
    return Flush();
}

// --names: only the index is read.
bool SearchNames(const HelpReader& file, LineMatcher& matcher, const SearchOptions& options,
                 const std::string& filePrefix, const std::string& shown, Json* json, bool& matched) {
    std::string out, failure;
    for (const Chapter& chapter : file.Chapters()) {
        if (chapter.number == 0) continue;
        const int result = matcher.Match(chapter.name, failure);
        if (result < 0) {
            PrintError(shown + ": " + failure);
            return false;
        }
        if (result == 0) continue;
        matched = true;
        if (options.silent) break;
        if (json) {
            json->push_back({{"file", shown}, {"chapter", ChapterJson(chapter)}});
        } else {
            out +=
                filePrefix + "#" + std::to_string(chapter.number) + " " + ShownOnOutput(chapter.name) + "\n";
        }
    }
    return WriteOutput(out);
}

}  // namespace

int RunSearch(const SearchOptions& options) {
    SearchOptions run = options;
    std::vector<std::string> files = options.arguments;
    if (run.rules.patterns.empty()) {
        if (files.empty()) throw UsageError("search: missing PATTERN");
        run.rules.patterns.push_back(files.front());
        files.erase(files.begin());
    }
    if (files.empty()) throw UsageError("search: missing FILE (- for standard input)");
    // Context counts, -1 when none is asked for: grep writes its "--"
    // between groups once any context is asked for, 0 lines included.
    int after = run.after.empty() ? -1 : ParseCount("-A", run.after, 0, 1 << 20);
    int before = run.before.empty() ? -1 : ParseCount("-B", run.before, 0, 1 << 20);
    const int around = run.context.empty() ? -1 : ParseCount("-C", run.context, 0, 1 << 20);
    if (after < 0) after = around;
    if (before < 0) before = around;
    if (after >= 0 || before >= 0) {
        after = std::max(after, 0);
        before = std::max(before, 0);
    }
    if (run.count || run.chaptersOnly || run.flags.json) after = before = -1;
    SetQuiet(run.flags.quiet || run.silent);

    LineMatcher matcher;
    std::string error;
    if (!matcher.Compile(run.rules, error)) throw UsageError(error);

    const bool prefixFiles = !run.noFileName && (run.withFileName || files.size() > 1);
    bool allGood = true, matched = false;
    Json results = Json::array();
    Json* json = run.flags.json && !run.silent ? &results : nullptr;
    for (const std::string& name : files) {
        HelpReader file;
        HelpInput input;
        if (!OpenHelpInput(file, name, run.flags.force, input)) {
            allGood = false;
            continue;
        }
        const std::string prefix = prefixFiles ? ShownOnOutput(input.shown) + ":" : "";
        file.ReadAhead(true);  // every chapter, in order
        if (run.names) {
            allGood &= SearchNames(file, matcher, run, prefix, input.shown, json, matched);
        } else {
            FileSearch search(run, matcher, input.shown, prefix, after, before, json);
            allGood &= search.Run(file);
            matched |= search.Matched();
        }
        if (matched && run.silent) break;
        if (json && run.stopAfter > 0 && results.size() >= run.stopAfter) break;
    }
    if (json) {
        const char* what = run.names || run.chaptersOnly ? "chapters" : run.count ? "counts" : "matches";
        WriteJson(Json{{"patterns", run.rules.patterns}, {what, results}, {"matched", matched}});
    }
    allGood &= FinishOutput();
    return allGood && matched ? ExitOk : ExitFault;
}

void AddSearchCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<SearchOptions>();
    CLI::App* command = app.add_subcommand("search", "Find the lines that match a pattern");
    command
        ->add_option("PATTERN FILE", options->arguments,
                     "The pattern (unless -e gives it), then compressed help files, or - for standard input")
        ->type_name("");
    command->add_option("-e,--regexp", options->rules.patterns, "A pattern; may be given more than once")
        ->allow_extra_args(false)
        ->type_name("PATTERN");
    command->add_flag("-E,--extended-regexp", options->rules.regular,
                      "Patterns are regular expressions (PCRE2 syntax), not fixed strings");
    command->add_flag("-F,--fixed-strings", options->fixedStrings,
                      "Patterns are fixed strings (the default)");
    command->add_flag("-i,--ignore-case", options->rules.ignoreCase, "Ignore ASCII case");
    command->add_flag("-w,--word-regexp", options->rules.wholeWords, "Match whole words only");
    command->add_flag("-x,--line-regexp", options->rules.wholeLines, "Match whole lines only");
    command->add_flag("-v,--invert-match", options->rules.invert, "Select the lines that do not match");
    command->add_flag("-c,--count", options->count, "Write the number of matching lines of each chapter");
    command->add_flag("-l,--files-with-matches", options->chaptersOnly, "Write the chapters that match");
    command->add_flag("-n,--line-number", options->textLineNumbers,
                      "Number lines in the whole text instead of in the chapter");
    command
        ->add_option("--numbering", options->numbering,
                     "Number lines as unpack writes them (unpacked, the default), as the packed text had "
                     "them (input), or as stored (stored)")
        ->type_name("HOW")
        ->check(CLI::IsMember(NumberingChoices));
    command->add_option("-A,--after-context", options->after, "Lines of context after a match")
        ->type_name("N");
    command->add_option("-B,--before-context", options->before, "Lines of context before a match")
        ->type_name("N");
    command->add_option("-C,--context", options->context, "Lines of context before and after a match")
        ->type_name("N");
    command->add_flag("-H,--with-filename", options->withFileName, "Name the file on every line");
    command->add_flag("--no-filename", options->noFileName, "Never name the file");
    command->add_flag("-q,--quiet,--silent", options->silent, "Write nothing; the exit code tells");
    command->add_flag("-s,--no-messages", options->flags.quiet, "No warnings");
    command->add_flag("--names", options->names, "Match chapter names only (reads only the index)");
    command->add_option("--encoding", CommandDisplayOptions().encoding,
                        "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    command->add_flag("--force", options->flags.force, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    command->callback([options, &chosen] { chosen = [options] { return RunSearch(*options); }; });
}

}  // namespace tome::cli
