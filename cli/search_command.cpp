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
// and a match across the cut is found (tome/chapter_lines.h). Such a line
// counts as one line.
//
// Trouble does not end a search: a damaged block is named once and the
// search goes on after it (FileSearch::SearchAfterDamage); a line the
// matcher cannot decide is passed over and named at the end of its file. Either makes the exit code
// 2, as a file that cannot be read does, whatever matched elsewhere.
#include "cli/search_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include <tome/tome.h>

#include "cli/chapter_lines.h"
#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/json_output.h"
#include "cli/line_numbering.h"
#include "cli/search_text.h"
#include "cli/show_output.h"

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

// What a search names as undecided: the first few lines, and how many.
constexpr size_t UndecidedNamed = 10;

// The damage that a search passes over, block by block: a block that does
// not expand, or whose length word disagrees with the table.
bool DamagedBlock(const Status& status) {
    return status.code == StatusCode::BadBlock || status.code == StatusCode::BadTable;
}

// The search of one file, line by line in text order.
class FileSearch : private LineSink {
  public:
    FileSearch(const SearchOptions& searchOptions, LineMatcher& lineMatcher, SearchText& text,
               std::string shownName, std::string prefix, int linesAfter, int linesBefore, Json* jsonOut)
        : options(searchOptions),
          matcher(lineMatcher),
          matchText(text),
          shown(std::move(shownName)),
          filePrefix(std::move(prefix)),
          after(linesAfter),
          before(linesBefore),
          json(jsonOut) {}

    // False when the file had trouble: it could not be read to its end,
    // a block was damaged, or a line could not be decided; the reasons are
    // printed.
    bool Run(HelpReader& file);
    bool Matched() const { return matched > 0; }

  private:
    bool OnLine(std::string_view text, bool candidate) override;
    void OnSkipped(uint64_t lines) override;
    void Print(char separator, uint64_t number, const std::string& label, std::string_view text);
    bool Flush();
    // The stored text of one chapter, through the lines; false when it
    // did not read to its end (status says why).
    bool SearchChapter(HelpReader& file, const Chapter& chapter, const LineMatcher* finder, Status& status,
                       uint64_t& delivered);
    // After a damaged block: names it once; the block it is in.
    uint32_t NameDamage(const HelpFileInfo& info, uint64_t textOffset, const Status& status);
    // The rest of a chapter after the damaged block: see there.
    void SearchAfterDamage(HelpReader& file, const HelpFileInfo& info, const Chapter& one, uint32_t block,
                           const LineMatcher* finder);
    void ReportUndecided();

    const SearchOptions& options;
    LineMatcher& matcher;
    SearchText& matchText;
    std::string shown;       // what messages call the file
    std::string filePrefix;  // "FILE:" shown, or empty
    int after, before;
    Json* json;

    const Chapter* chapter = nullptr;        // being read
    std::string label;                       // its name, as written to the output
    uint64_t chapterLine = 0, textLine = 0;  // lines as the packed text had them, so far
    // Lines before the next one in the numbering shown (--numbering): a
    // line is numbered as its first line is.
    const Numbering numbering = ParseNumbering(options.numbering);
    uint64_t chapterShown = 0, textShown = 0;
    uint64_t chapterMatches = 0;
    uint64_t matched = 0;
    std::deque<HeldLine> held;  // the last lines not written, for -B
    int afterLeft = 0;
    uint64_t lastWritten = 0;  // text line last written, 0 for none
    bool stopChapter = false, stopAll = false;
    std::string out;
    const bool displayConverts = DisplayConverts();  // asked once: it asks the terminal
    std::string shownLine;                           // a line converted for the output
    // Trouble passed over.
    std::vector<uint64_t> undecided;  // the first text lines the matcher could not decide
    uint64_t undecidedCount = 0;
    std::string undecidedWhy;
    std::set<uint32_t> damagedBlocks;  // named already
};

void FileSearch::Print(char separator, uint64_t number, const std::string& lineLabel, std::string_view text) {
    out += filePrefix;
    out += lineLabel;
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

// Lines passed over are never pieces of a longer line (those are given
// one by one), so each counts one in every numbering.
void FileSearch::OnSkipped(uint64_t lines) {
    chapterLine += lines;
    textLine += lines;
    chapterShown += lines;
    textShown += lines;
}

bool FileSearch::OnLine(std::string_view stored, bool candidate) {
    ++chapterLine;
    ++textLine;
    // A line of L characters is stored as L / 254 pieces of 254 and a last
    // one (empty for a multiple of 254); unpack writes each full piece
    // followed by an empty line. The text's very last line may come back
    // with a line less, which changes the number of no line after it.
    const uint64_t fullPieces = stored.size() / StoredLineMax;
    const uint64_t weight = numbering == Numbering::Input    ? 1
                            : numbering == Numbering::Stored ? fullPieces + 1
                                                             : 2 * fullPieces + 1;
    const uint64_t chapterNumber = chapterShown + 1, textNumber = textShown + 1;
    chapterShown += weight;
    textShown += weight;
    std::string reason;
    // A candidate is found in the stored bytes only when they decide.
    const int result =
        candidate && matcher.CandidateDecides() ? 1 : matcher.Match(matchText.ForMatching(stored), reason);
    if (result < 0) {
        if (undecided.size() < UndecidedNamed) undecided.push_back(textNumber);
        ++undecidedCount;
        if (undecidedWhy.empty()) undecidedWhy = reason;
        return true;
    }
    // Written as the output takes it: converted for a terminal or when
    // --encoding asks for it, the stored bytes otherwise.
    std::string_view text = stored;
    if (displayConverts) {
        shownLine.assign(stored);
        ConvertForDisplay(shownLine);
        text = shownLine;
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
                         {"chapter", ChapterJson(*chapter)},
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

bool FileSearch::SearchChapter(HelpReader& file, const Chapter& one, const LineMatcher* finder,
                               Status& status, uint64_t& delivered) {
    ChapterLines lines(*this, finder);
    delivered = 0;
    status = file.StreamChapter(one, [&](std::string_view piece) {
        delivered += piece.size();
        return lines.Feed(piece);
    });
    if (!status.Ok()) return false;
    if (!stopChapter && !stopAll) lines.Finish();
    return true;
}

void FileSearch::ReportUndecided() {
    if (undecidedCount == 0) return;
    std::string named;
    for (size_t i = 0; i < undecided.size(); ++i) {
        if (i > 0) named += i + 1 == undecided.size() && undecidedCount == undecided.size() ? " and " : ", ";
        named += std::to_string(undecided[i]);
    }
    if (undecidedCount > undecided.size())
        named += " and " + std::to_string(undecidedCount - undecided.size()) + " more";
    PrintError(shown + ": " + CountOf(undecidedCount, "line") + " could not be decided (" + undecidedWhy +
               "): " + (undecidedCount == 1 ? "line " : "lines ") + named + " of the text");
}

uint32_t FileSearch::NameDamage(const HelpFileInfo& info, uint64_t textOffset, const Status& status) {
    const auto block = static_cast<uint32_t>((info.indexSize + textOffset) / info.blockSize);
    if (damagedBlocks.insert(block).second) {
        Flush();
        PrintError(shown + ": " + StatusText(status));
    }
    return block;
}

// The lines of a chapter after a damaged block lie in sound blocks, but where
// they stand in the chapter is not known: the damage hid how many lines it
// held. They are numbered back from the chapter's end, which the index's
// line count fixes: a first pass counts the stored lines after the damage,
// a second searches them. The first line after the damaged block is passed
// over (its start may lie in it), and so are a chapter whose count the index does
// not hold exactly and the part before a second damaged block in the same
// chapter. Numbers are exact unless the chapter holds lines that the format
// cut.
void FileSearch::SearchAfterDamage(HelpReader& file, const HelpFileInfo& info, const Chapter& one,
                                   uint32_t block, const LineMatcher* finder) {
    const uint64_t end = one.textStart + one.byteSize;
    const uint64_t firstTextLine = textLine - chapterLine;
    const uint64_t firstTextShown = textShown - chapterShown;
    if (!one.linesStored || one.lineCount >= UINT16_MAX) return;
    while (true) {
        const uint64_t resume = (uint64_t{block} + 1) * info.blockSize - info.indexSize;
        if (resume >= end) return;
        Chapter rest = one;  // StreamChapter reads the range the record gives
        rest.textStart = resume;
        rest.byteSize = end - resume;
        // Pass one: the stored lines after the first line end.
        uint64_t ends = 0, read = 0;
        bool lastEnded = true;
        Status status = file.StreamChapter(rest, [&](std::string_view piece) {
            read += piece.size();
            ends += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\r'));
            if (!piece.empty()) lastEnded = piece.back() == '\r';
            return true;
        });
        if (!status.Ok()) {
            if (!DamagedBlock(status)) return;
            block = NameDamage(info, resume + read, status);
            continue;
        }
        if (ends == 0) return;
        const uint64_t stored = ends - 1 + (lastEnded ? 0 : 1);
        if (stored >= one.lineCount) return;
        // Pass two.
        chapterLine = one.lineCount - stored;
        textLine = firstTextLine + chapterLine;
        // From here the index's stored count is all there is to number by.
        chapterShown = chapterLine;
        textShown = firstTextShown + chapterShown;
        held.clear();
        afterLeft = 0;
        ChapterLines lines(*this, finder);
        bool dropping = true;
        read = 0;
        status = file.StreamChapter(rest, [&](std::string_view piece) {
            read += piece.size();
            if (dropping) {
                const size_t lineEnd = piece.find('\r');
                if (lineEnd == std::string_view::npos) return true;
                piece.remove_prefix(lineEnd + 1);
                dropping = false;
            }
            return lines.Feed(piece);
        });
        if (!status.Ok()) {
            if (DamagedBlock(status)) NameDamage(info, resume + read, status);
            return;
        }
        if (!stopChapter && !stopAll) lines.Finish();
        return;
    }
}

bool FileSearch::Run(HelpReader& file) {
    // Lines in which no pattern occurs are passed over where the matcher
    // can say so on the stored bytes and every line need not be seen.
    const bool context = after >= 0 || before >= 0;
    const LineMatcher* finder =
        matcher.FindsCandidates() && matchText.Stored() && !context ? &matcher : nullptr;
    const HelpFileInfo info = file.Info();
    bool sound = true;
    for (const Chapter& one : file.Chapters()) {
        chapter = &one;
        label = Label(one);
        if (displayConverts) ConvertForDisplay(label);
        label = ShownOnOutput(label);
        chapterLine = chapterShown = 0;
        chapterMatches = 0;
        stopChapter = false;
        const uint64_t firstTextLine = textLine, firstTextShown = textShown;
        Status status;
        uint64_t delivered = 0;
        if (!SearchChapter(file, one, finder, status, delivered)) {
            if (!DamagedBlock(status)) {
                Flush();
                PrintError(shown + ": " + StatusText(status));
                return false;
            }
            sound = false;
            held.clear();
            afterLeft = 0;
            const uint32_t block = NameDamage(info, one.textStart + delivered, status);
            if (!stopChapter && !stopAll) SearchAfterDamage(file, info, one, block, finder);
            // The next chapter is numbered on from the index's line count.
            if (one.linesStored) {
                textLine = std::max(textLine, firstTextLine + one.lineCount);
                textShown = std::max(textShown, firstTextShown + one.lineCount);
            }
        }
        if (chapterMatches > 0 && options.chaptersOnly && !options.silent) {
            if (json) {
                json->push_back({{"file", shown}, {"chapter", ChapterJson(one)}});
            } else {
                out += filePrefix + label + "\n";
            }
        } else if (chapterMatches > 0 && options.count && !options.silent) {
            if (json) {
                json->push_back({{"file", shown}, {"chapter", ChapterJson(one)}, {"count", chapterMatches}});
            } else {
                out += filePrefix + label + ":" + std::to_string(chapterMatches) + "\n";
            }
        }
        if (stopAll) break;
    }
    const bool written = Flush();
    ReportUndecided();
    return written && sound && undecidedCount == 0;
}

// --names: only the index is read. Names are matched as --encoding reads
// them, as lines are.
bool SearchNames(const HelpReader& file, LineMatcher& matcher, SearchText& matchText,
                 const SearchOptions& options, const std::string& filePrefix, const std::string& shown,
                 Json* json, bool& matched) {
    std::string out, failure;
    const bool converts = DisplayConverts();
    bool decided = true;
    for (const Chapter& chapter : file.Chapters()) {
        if (chapter.number == 0) continue;
        const int result = matcher.Match(matchText.ForMatching(chapter.name), failure);
        if (result < 0) {
            PrintError(shown + ": the name of chapter " + std::to_string(chapter.number) +
                       " could not be decided (" + failure + ")");
            decided = false;
            continue;
        }
        if (result == 0) continue;
        matched = true;
        if (options.silent) break;
        if (json) {
            json->push_back({{"file", shown}, {"chapter", ChapterJson(chapter)}});
        } else {
            std::string name = chapter.name;
            if (converts) ConvertForDisplay(name);
            out += filePrefix + "#" + std::to_string(chapter.number) + " " + ShownOnOutput(name) + "\n";
        }
    }
    return WriteOutput(out) && decided;
}

// The patterns of -f FILE, one a line as grep reads them: a line feed ends
// each, and a last one without it counts too; an empty file has none.
void ReadPatternFile(const std::string& name, std::vector<std::string>& patterns) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("-f: Cannot open " + name + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    while (true) {
        size_t got = 0;
        if (int error = ReadSomeFrom(fd, buffer, sizeof buffer, got)) {
            if (!standardInput) close(fd);
            throw UsageError("-f: Cannot read " + name + ": " + std::strerror(error));
        }
        if (got == 0) break;
        text.append(buffer, got);
    }
    if (!standardInput) close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        patterns.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

int RunSearch(const SearchOptions& options) {
    SearchOptions run = options;
    std::vector<std::string> files = options.arguments;
    for (const std::string& name : run.patternFiles) {
        if (name == "-" && std::find(files.begin(), files.end(), "-") != files.end())
            throw UsageError("search: -f - and FILE - both read standard input");
        ReadPatternFile(name, run.rules.patterns);
    }
    if (run.rules.patterns.empty() && run.patternFiles.empty()) {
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

    // For tests: a small limit makes a pattern give up at once.
    if (const char* limit = std::getenv("TOME_MATCH_LIMIT"); limit != nullptr)
        run.rules.matchLimit = static_cast<uint32_t>(std::strtoul(limit, nullptr, 10));
    LineMatcher matcher;
    std::string error;
    if (!matcher.Compile(run.rules, error)) throw UsageError(error);
    SearchText matchText(!run.rules.regular && matcher.PatternsAscii());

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
            allGood &= SearchNames(file, matcher, matchText, run, prefix, input.shown, json, matched);
        } else {
            FileSearch search(run, matcher, matchText, input.shown, prefix, after, before, json);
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
    // As grep: trouble outweighs a match, except for -q, which asks only
    // whether anything matched.
    if (matched && run.silent) return ExitOk;
    if (!allGood) return ExitTrouble;
    return matched ? ExitOk : ExitNoMatch;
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
    command
        ->add_option("-f,--file", options->patternFiles, "Patterns from a file, one a line; may be repeated")
        ->allow_extra_args(false)
        ->type_name("FILE");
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
    command
        ->add_option("--encoding", CommandDisplayOptions().encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    command->add_flag("--force", options->flags.force, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    command->callback([options, &chosen] { chosen = [options] { return RunSearch(*options); }; });
}

}  // namespace tome::cli
