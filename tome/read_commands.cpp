// `tome list`, `tome show` and `tome info`: each opens the file (which reads
// the index from its own blocks) and expands nothing else unless a chapter's
// text is asked for.
#include "tome/read_commands.h"

#include <cinttypes>
#include <cstdio>

#include "tome/chapter_lookup.h"
#include "tome/cli_support.h"

namespace tome::cli {

namespace {

// Size in bytes at which RunShow hands its buffer on: 65536, tested after a whole line is added,
// so a piece can run over by part of a line.
constexpr size_t OutputPiece = 1 << 16;

// The values pass through C varargs unchecked, so each must have exactly the type its pattern
// names; hence the PRIu macros, the casts and c_str() in the callers. One call yields at most 255
// characters.
std::string Format(const char* pattern, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

}  // namespace

bool OpenForCommand(HelpReader& file, const std::string& path) {
    Status result = file.Open(path);
    if (result.Ok()) return true;
    PrintError(path + ": " + result.message);
    return false;
}

// The table is collected in out and written only after the last chapter, so a chapter whose lines
// cannot be counted gives an error and no partial table.
int RunList(const std::string& path) {
    HelpReader file;
    if (!OpenForCommand(file, path)) return ExitFault;
    // The widths here must stay equal to those of the rows below, or the headings no longer stand
    // over their columns.
    std::string out = Format("%6s  %-20s  %7s  %9s  %s\n", "number", "name", "lines", "bytes", "blocks");
    uint64_t textBytes = 0;
    for (const Chapter& chapter : file.Chapters()) {
        uint64_t lines = 0;
        // The preamble's line count is not stored when the text has
        // headings; it is counted from its text.
        Status result = file.CountLines(chapter, lines);
        if (!result.Ok()) {
            PrintError(path + ": " + result.message);
            return ExitFault;
        }
        out += Format("%6" PRIu32 "  %-20s  %7" PRIu64 "  %9" PRIu64 "  %" PRIu32 "-%" PRIu32 "\n",
                      chapter.number, chapter.name.c_str(), lines, chapter.byteSize, chapter.firstBlock,
                      chapter.lastBlock);
        textBytes += chapter.byteSize;
    }
    const HelpFileInfo info = file.Info();
    bool preamble = !file.Chapters().empty() && file.Chapters().front().number == 0;
    // The index holds one record more than there are chapter records: 12 chapters show as an index
    // of 13 records.
    out += Format("%zu chapters%s, %" PRIu64 " bytes of text, index of %zu records in blocks 0-%" PRIu32
                  ", %" PRIu32 " blocks in all\n",
                  info.chapterRecords, preamble ? " and a preamble" : "", textBytes, info.chapterRecords + 1,
                  info.indexLastBlock, info.blockCount);
    WriteOutput(out);
    return FinishOutput() ? ExitOk : ExitFault;
}

int RunShow(const std::string& path, const std::vector<std::string>& names, bool crlf) {
    HelpReader file;
    if (!OpenForCommand(file, path)) return ExitFault;
    // Every name is resolved before any text is written, so a typing error
    // in the last name gives no partial output.
    std::vector<const Chapter*> chosen;
    // Matches are kept in the order asked for, without removing duplicates, so a name given twice
    // is shown twice.
    for (const std::string& name : names) {
        ChapterMatch match = FindChapter(file, name);
        if (match.chapter == nullptr) {
            PrintError(path + ": " + match.message);
            for (const Chapter* candidate : match.candidates)
                std::fprintf(stderr, "  #%" PRIu32 " %s\n", candidate->number, candidate->name.c_str());
            return ExitFault;
        }
        chosen.push_back(match.chapter);
    }
    const std::string_view lineEnd = crlf ? "\r\n" : "\n";
    // Line by line, written in pieces, so a chapter of any size shows in
    // bounded memory.
    std::string out;
    // Shared by the callback and the loop: once a write fails it stays false, which keeps the rest
    // of the buffer and the later chapters from being written.
    bool written = true;
    for (const Chapter* chapter : chosen) {
        Status result = file.ForEachLine(*chapter, [&](std::string_view line) {
            out.append(line);
            out.append(lineEnd);
            // With 65530 bytes held, a 10-byte line and its "\n" make 65541, which go out as one
            // piece; memory stays near one piece plus the longest line.
            if (out.size() >= OutputPiece) {
                written = WriteOutput(out);
                out.clear();
            }
            return written;
        });
        if (!result.Ok()) {
            PrintError(path + ": " + result.message);
            return ExitFault;
        }
        // Writes the chapter's tail, which never reached a full piece, before the next chapter
        // starts.
        if (written) written = WriteOutput(out);
        out.clear();
        if (!written) break;
    }
    return FinishOutput() ? ExitOk : ExitFault;
}

int RunInfo(const std::string& path) {
    HelpReader file;
    if (!OpenForCommand(file, path)) return ExitFault;
    const HelpFileInfo info = file.Info();
    const uint64_t compressed = info.fileSize;
    // An expanded size of zero would divide by zero, so it shows as 0.0. Otherwise smaller means
    // better packed: 40000 bytes for 100000 expanded give 40.0%.
    const double ratio = info.expandedSize == 0 ? 0.0
                                                : 100.0 * static_cast<double>(compressed) /
                                                      static_cast<double>(info.expandedSize);
    std::string out;
    out += Format("block size:      %u bytes\n", static_cast<unsigned>(info.blockSize));
    out += Format("blocks:          %u (last block %u bytes)\n", static_cast<unsigned>(info.blockCount),
                  static_cast<unsigned>(info.lastBlockSize));
    // The text size is what remains after the index; the subtraction is unsigned, so it relies on
    // indexSize not exceeding expandedSize.
    out += Format("expanded size:   %" PRIu64 " bytes (index %" PRIu64 ", text %" PRIu64 ")\n",
                  info.expandedSize, info.indexSize, info.expandedSize - info.indexSize);
    out += Format("compressed size: %" PRIu64 " bytes\n", compressed);
    out += Format("ratio:           %.1f%% of the expanded size\n", ratio);
    out += Format("chapters:        %zu\n", info.chapterRecords);
    // A preamble is recognised by number 0 on the first chapter; the empty() test must come first,
    // since front() on an empty list is undefined.
    bool preamble = !file.Chapters().empty() && file.Chapters().front().number == 0;
    out += Format("preamble:        %s\n", preamble ? "yes (chapter #0)" : "none");
    WriteOutput(out);
    return FinishOutput() ? ExitOk : ExitFault;
}

}  // namespace tome::cli
