// `tome list`, `tome show` and `tome info`: each opens the file (which reads
// the index from its own blocks) and expands nothing else unless a chapter's
// text is asked for. With several files each gets a header line, a failed one
// does not stop the others, and the exit code says whether any failed.
#include "cli/read_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <tome/text.h>

#include "cli/chapter_lookup.h"
#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/json_output.h"
#include "cli/line_numbering.h"
#include "cli/show_output.h"

namespace tome::cli {

namespace {

std::string Format(const char* pattern, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// The chapters' name column: 20 bytes are stored, so 20 columns hold any
// name that is plain text.
constexpr size_t NameColumn = ChapterNameMax;

bool HasPreamble(const HelpReader& file) {
    return !file.Chapters().empty() && file.Chapters().front().number == 0;
}

std::string BlockRange(uint32_t first, uint32_t last) {
    return first == last ? "block " + std::to_string(first)
                         : "blocks " + std::to_string(first) + "-" + std::to_string(last);
}

double Ratio(uint64_t compressed, uint64_t expanded) {
    return expanded == 0 ? 0.0 : 100.0 * static_cast<double>(compressed) / static_cast<double>(expanded);
}

// Several files: a header before each one's lines and an empty line between.
void StartFileSection(const HelpInput& input, size_t index, size_t count) {
    if (count < 2) return;
    WriteOutput((index > 0 ? "\n" : "") + ShownOnOutput(input.shown) + ":\n");
}

Json FailedFile(const HelpInput& input) {
    return Json{{"file", input.shown}, {"error", input.failure}};
}

bool ListOne(HelpReader& file, const HelpInput& input, bool namesOnly, Numbering numbering, Json* json) {
    std::string out;
    if (!json && !namesOnly)
        out = Format("%6s  %-20s  %7s  %9s  %s\n", "number", "name", "lines", "bytes", "blocks");
    Json chapters = Json::array();
    uint64_t textBytes = 0;
    for (const Chapter& chapter : file.Chapters()) {
        if (namesOnly) {
            if (!chapter.name.empty()) out += NameOnOutput(chapter.name) + "\n";
            continue;
        }
        // The lines as unpack writes them, read from the chapter's text
        // (the index's counts with --numbering stored).
        uint64_t lines = 0;
        Status result = CountChapterLines(file, chapter, numbering, lines);
        if (!result.Ok() && !input.damage.empty() && chapter.linesStored) {
            // A chapter in the part of a damaged file that cannot be read
            // (the damage is told once already): the index's count.
            lines = chapter.lineCount;
            result = {};
        }
        if (!result.Ok()) {
            PrintError(input.shown + ": " + StatusText(result));
            if (json) *json = Json{{"file", input.shown}, {"error", StatusText(result)}};
            return false;
        }
        textBytes += chapter.byteSize;
        if (json) {
            chapters.push_back({{"number", chapter.number},
                                {"name", NameInUtf8(chapter.name)},
                                {"lines", lines},
                                {"bytes", chapter.byteSize},
                                {"firstBlock", chapter.firstBlock},
                                {"lastBlock", chapter.lastBlock}});
            continue;
        }
        out += Format("%6" PRIu32 "  ", chapter.number) + PadToWidth(NameOnOutput(chapter.name), NameColumn) +
               Format("  %7" PRIu64 "  %9" PRIu64 "  %" PRIu32 "-%" PRIu32 "\n", lines, chapter.byteSize,
                      chapter.firstBlock, chapter.lastBlock);
    }
    const HelpFileInfo info = file.Info();
    if (json) {
        *json = Json{{"file", input.shown}, {"chapters", chapters}, {"blocks", info.blockCount}};
        if (!input.warning.empty()) (*json)["warning"] = input.warning;
        return true;
    }
    if (!namesOnly) {
        out += CountOf(info.chapterRecords, "chapter") + (HasPreamble(file) ? " and a preamble" : "") + ", " +
               CountOf(textBytes, "byte") + " of text, index of " +
               CountOf(info.chapterRecords + 1, "record") + " in " + BlockRange(0, info.indexLastBlock) +
               ", " + CountOf(info.blockCount, "block") + " in all\n";
    }
    return WriteOutput(out);
}

// The chapter streamed a block at a time, its line ends the library's
// (AppendWithLineEnds). It goes out in pieces of whole lines, so that a
// chapter of any size takes bounded memory and, on a terminal (or with
// --encoding), each piece is converted on its own without a character cut
// in two; only a line longer than MaxStreamedLine, which a damaged file
// alone holds, goes in parts.
bool WriteChapter(HelpReader& file, const Chapter& chapter, LineEnd lineEnd, const std::string& shown,
                  ShowOutput& output) {
    std::string out, unfinished;  // unfinished: a line the pieces so far did not end
    bool written = true;
    Status result = file.StreamChapter(chapter, [&](std::string_view piece) {
        const size_t whole = piece.rfind('\r') + 1;  // 0 when no line ends in the piece
        if (whole > 0) {
            out += unfinished;
            unfinished.clear();
            AppendWithLineEnds(piece.substr(0, whole), lineEnd, out);
        }
        unfinished.append(piece.substr(whole));
        if (unfinished.size() >= HelpReader::MaxStreamedLine) {
            out += unfinished;
            unfinished.clear();
        }
        if (out.size() >= (1u << 16)) {
            written = output.Write(out);
            out.clear();
        }
        return written;
    });
    out += unfinished;
    if (!result.Ok()) {
        output.Write(out);
        PrintError(shown + ": " + StatusText(result));
        return false;
    }
    return written && output.Write(out);
}

struct InfoTotal {
    size_t files = 0;
    uint64_t blocks = 0, compressed = 0, expanded = 0;
};

bool InfoOne(const HelpReader& file, const HelpInput& input, InfoTotal& total, Json* json) {
    const HelpFileInfo info = file.Info();
    // The trailer is the file's own; trailing data is not.
    const uint64_t compressed = info.fileSize - info.trailingBytes;
    const double ratio = Ratio(compressed, info.expandedSize);
    ++total.files;
    total.blocks += info.blockCount;
    total.compressed += compressed;
    total.expanded += info.expandedSize;
    if (json) {
        *json = Json{{"file", input.shown},
                     {"blockSize", info.blockSize},
                     {"blocks", info.blockCount},
                     {"lastBlockSize", info.lastBlockSize},
                     {"expandedSize", info.expandedSize},
                     {"indexSize", info.indexSize},
                     {"textSize", info.expandedSize - info.indexSize},
                     {"compressedSize", compressed},
                     {"ratio", ratio},
                     {"chapters", info.chapterRecords},
                     {"preamble", HasPreamble(file)},
                     {"trailingBytes", info.trailingBytes},
                     {"checksums", info.checksums},
                     {"trailerSize", info.trailerSize}};
        if (!info.trailerFault.empty()) (*json)["trailerFault"] = info.trailerFault;
        if (!info.damage.empty()) (*json)["damage"] = info.damage;
        return true;
    }
    std::string out;
    out += Format("block size:      %u bytes\n", static_cast<unsigned>(info.blockSize));
    out += "blocks:          " + std::to_string(info.blockCount) + " (last block " +
           CountOf(info.lastBlockSize, "byte") + ")\n";
    out += Format("expanded size:   %" PRIu64 " bytes (index %" PRIu64 ", text %" PRIu64 ")\n",
                  info.expandedSize, info.indexSize, info.expandedSize - info.indexSize);
    out += "compressed size: " + CountOf(compressed, "byte") + "\n";
    out += Format("ratio:           %.1f%% of the expanded size\n", ratio);
    out += Format("chapters:        %zu\n", info.chapterRecords);
    out += Format("preamble:        %s\n", HasPreamble(file) ? "yes (chapter #0)" : "none");
    if (info.checksums) {
        out += "checksums:       yes (" + CountOf(info.trailerSize, "byte") + " after the last block)\n";
    } else if (!info.trailerFault.empty()) {
        out += "checksums:       damaged, ignored (" + info.trailerFault + ")\n";
    } else {
        out += "checksums:       none\n";
    }
    if (!info.damage.empty()) out += "damage:          " + info.damage + "\n";
    if (info.trailingBytes > 0)
        out +=
            "trailing data:   " + CountOf(info.trailingBytes, "byte") + " after the last block (ignored)\n";
    return WriteOutput(out);
}

}  // namespace

int RunList(const ListOptions& options) {
    SetQuiet(options.flags.quiet);
    const Numbering numbering = ParseNumbering(options.numbering);
    bool allGood = true;
    Json files = Json::array();
    for (size_t i = 0; i < options.files.size(); ++i) {
        HelpReader file;
        HelpInput input;
        const bool opened = OpenHelpInput(file, options.files[i], options.flags.force, input);
        // Counting lines reads every chapter in file order.
        if (opened && !options.namesOnly && numbering != Numbering::Stored) file.ReadAhead(true);
        if (options.flags.json) {
            Json entry = FailedFile(input);
            if (opened) allGood &= ListOne(file, input, options.namesOnly, numbering, &entry);
            files.push_back(entry);
            allGood &= opened;
            continue;
        }
        if (!opened) {
            allGood = false;
            continue;
        }
        StartFileSection(input, i, options.files.size());
        allGood &= ListOne(file, input, options.namesOnly, numbering, nullptr);
    }
    if (options.flags.json) WriteJson(Json{{"files", files}});
    return FinishOutput() && allGood ? ExitOk : ExitFault;
}

int RunShow(const ShowOptions& options) {
    SetQuiet(options.flags.quiet);
    HelpReader file;
    HelpInput input;
    // Chapters asked for by number need only their own index records: a
    // chapter of a large file then costs the blocks of two records and its
    // own. A name needs the whole index.
    const bool byNumber = std::all_of(options.names.begin(), options.names.end(), IsChapterNumberQuery);
    if (!OpenHelpInput(file, options.file, options.flags.force, input,
                       byNumber ? IndexReading::OnDemand : IndexReading::Whole)) {
        return ExitFault;
    }
    // What is found is written in the order asked; what is not is reported
    // after it, where a reader of the screen sees it last.
    const LineEnd lineEnd = options.crlf ? LineEnd::CrLf : LineEnd::Lf;
    std::vector<std::string> missing;
    std::vector<Chapter> found;
    for (const std::string& name : options.names) {
        ChapterMatch match = FindChapter(file, name);
        if (!match.chapter) {
            missing.push_back(match.message);
        } else {
            found.push_back(*match.chapter);
        }
    }
    bool allGood = true;
    auto writeAll = [&](ShowOutput& output) {
        bool written = true;
        for (const Chapter& chapter : found) {
            if (!WriteChapter(file, chapter, lineEnd, input.shown, output)) {
                written = output.PagerQuit();  // a reader who quits early has seen enough
                break;
            }
        }
        return output.Finish() && written;
    };
    if (!found.empty()) {
        ShowOutput output;  // on a terminal, the pager: only when there is text for it
        allGood = writeAll(output);
        if (output.PagerFailed()) {
            ShowOutput straight(false);
            allGood = writeAll(straight);
        }
    }
    allGood &= FinishOutput();
    for (const std::string& message : missing)
        PrintError(input.shown + ": " + message);
    return allGood && missing.empty() ? ExitOk : ExitFault;
}

int RunInfo(const InfoOptions& options) {
    SetQuiet(options.flags.quiet);
    bool allGood = true;
    InfoTotal total;
    Json files = Json::array();
    for (size_t i = 0; i < options.files.size(); ++i) {
        HelpReader file;
        HelpInput input;
        const bool opened = OpenHelpInput(file, options.files[i], options.flags.force, input);
        allGood &= opened;
        if (options.flags.json) {
            Json entry = FailedFile(input);
            if (opened) InfoOne(file, input, total, &entry);
            files.push_back(entry);
            continue;
        }
        if (!opened) continue;
        StartFileSection(input, i, options.files.size());
        InfoOne(file, input, total, nullptr);
    }
    const double ratio = Ratio(total.compressed, total.expanded);
    if (options.flags.json) {
        WriteJson(Json{{"files", files},
                       {"total",
                        {{"files", total.files},
                         {"blocks", total.blocks},
                         {"compressedSize", total.compressed},
                         {"expandedSize", total.expanded},
                         {"ratio", ratio}}}});
    } else if (options.files.size() > 1) {
        WriteOutput("\ntotal: " + CountOf(total.files, "file") + ", " + CountOf(total.blocks, "block") +
                    ", " + CountOf(total.compressed, "byte") + " compressed, " +
                    CountOf(total.expanded, "byte") + " expanded, " + Format("%.1f%%", ratio) + "\n");
    }
    return FinishOutput() && allGood ? ExitOk : ExitFault;
}

void AddListCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* command = app.add_subcommand("list", "List the chapters: number, name, lines, bytes, blocks");
    command->add_option("FILE", options->files, "Compressed help files, or - for standard input")->required();
    command->add_flag("--names", options->namesOnly, "Only the chapter names, one a line");
    command
        ->add_option("--numbering", options->numbering,
                     "Lines as unpack writes them (unpacked, the default), as the packed text had them "
                     "(input), or as stored (stored: the index's counts)")
        ->type_name("HOW")
        ->check(CLI::IsMember(NumberingChoices));
    command
        ->add_option("--encoding", CommandDisplayOptions().encoding,
                     "Encoding of the names (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    AddQuietFlag(*command, options->flags);
    AddForceFlag(*command, options->flags, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    command->callback([options, &chosen] { chosen = [options] { return RunList(*options); }; });
}

void AddShowCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<ShowOptions>();
    CLI::App* command = app.add_subcommand("show", "Write the text of the named chapters");
    command->add_option("FILE", options->file, "Compressed help file, or - for standard input")->required();
    command
        ->add_option("NAME", options->names,
                     "Chapter name (exact, then any case, then a unique prefix) or #N for chapter number N")
        ->required();
    command->add_flag("--crlf", options->crlf, "End lines with carriage return and line feed");
    command->add_flag("--no-pager", CommandDisplayOptions().noPager, "Print straight, without the pager");
    command
        ->add_option("--encoding", CommandDisplayOptions().encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    AddQuietFlag(*command, options->flags);
    AddForceFlag(*command, options->flags, "Read compressed data from a terminal");
    command->callback([options, &chosen] { chosen = [options] { return RunShow(*options); }; });
}

void AddInfoCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand("info", "Show block size, block count, sizes, ratio and chapters");
    command->add_option("FILE", options->files, "Compressed help files, or - for standard input")->required();
    AddQuietFlag(*command, options->flags);
    AddForceFlag(*command, options->flags, "Read compressed data from a terminal");
    AddJsonFlag(*command, options->flags);
    command->callback([options, &chosen] { chosen = [options] { return RunInfo(*options); }; });
}

}  // namespace tome::cli
