// `tome pack` and `tome unpack`, one input at a time. For each: the input is
// opened (a stream is first copied to an anonymous memory file, since both
// commands read their input twice), checked (the text surveyed for what the
// format would change, the compressed file diagnosed by the reader), then the
// library writes straight to the output, through a stream filter where line
// ends change, and the output is put in place. A failed input is reported and
// the next one goes on; the exit code says whether any failed.
#include "cli/pack_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <tome/text.h>
#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/output_target.h"
#include "cli/stream_filters.h"

namespace tome::cli {

namespace {

constexpr size_t PieceSize = 1 << 16;

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The input of one run, readable at offsets from its start.
struct InputFile {
    std::string shown;  // what messages call it
    int handle = -1;
    bool isFile = false;  // a regular file by name: its attributes go to the output
    struct stat info {};

    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (handle >= 0 && handle != STDIN_FILENO) close(handle);
    }
};

// What a stream input may be, and so how far it is read.
struct StreamBound {
    bool helpFile = false;  // a compressed help file: as far as it goes (CopyHelpStream)
    uint64_t limit = 0;     // else a plain text: refused once longer than this
    uint64_t trailing = 0;  // out, for a help file: bytes after its last block
};

// Opens name; a stream (standard input, a FIFO, a device) is copied into a
// memory file, no further than the bound says, each piece of a text also
// handed to onPiece. A regular file is left to the caller to read.
bool OpenInput(const std::string& name, InputFile& input,
               const std::function<void(const uint8_t*, size_t)>& onPiece, StreamBound& bound) {
    input.shown = IsStream(name) ? "standard input" : name;
    int from = STDIN_FILENO;
    if (!IsStream(name)) {
        from = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (from < 0) {
            PrintError(SystemError("Cannot open " + name));
            return false;
        }
        input.handle = from;
    }
    if (fstat(from, &input.info) != 0) {
        PrintError(SystemError("Cannot open " + input.shown));
        return false;
    }
    if (S_ISDIR(input.info.st_mode)) {
        PrintError(input.shown + ": Is a directory");
        return false;
    }
    if (S_ISREG(input.info.st_mode) && !IsStream(name)) {
        input.isFile = true;
        return true;
    }
    const int memory = memfd_create("tome-input", MFD_CLOEXEC);
    if (memory < 0) {
        PrintError(SystemError("Cannot create a memory file"));
        return false;
    }
    if (bound.helpFile) {
        // What is no help file stops at its first bytes; the reader names it.
        const Status status = CopyHelpStream(from, memory, bound.trailing);
        if (!status.Ok()) {
            PrintError(status.file == FileRole::Output
                           ? "Cannot keep " + input.shown + " in memory: " + StatusText(status)
                           : DiagnosisLine(status, input.shown));
            close(memory);
            return false;
        }
        if (input.handle >= 0) close(input.handle);
        input.handle = memory;
        return true;
    }
    std::vector<uint8_t> piece(PieceSize);
    for (uint64_t taken = 0;;) {
        size_t got = 0;
        if (int error = ReadSomeFrom(from, piece.data(), piece.size(), got)) {
            PrintError("Cannot read " + input.shown + ": " + std::strerror(error));
            close(memory);
            return false;
        }
        if (got == 0) break;
        taken += got;
        if (taken > bound.limit) {
            // Stopped here: an endless stream goes no further.
            PrintError(input.shown + ": " + StatusText(MakeStatus(StatusCode::TooLarge, FileRole::Input)));
            close(memory);
            return false;
        }
        if (onPiece) onPiece(piece.data(), got);
        if (WriteAllTo(memory, piece.data(), got) != 0) {
            PrintError(SystemError("Cannot keep " + input.shown + " in memory"));
            close(memory);
            return false;
        }
    }
    if (input.handle >= 0) close(input.handle);
    input.handle = memory;
    return true;
}

// Reads a regular input through once, handing each piece to onPiece.
bool ReadThrough(const InputFile& input, const std::function<void(const uint8_t*, size_t)>& onPiece) {
    std::vector<uint8_t> piece(PieceSize);
    for (off_t at = 0;;) {
        size_t got = 0;
        if (int error = ReadSomeAt(input.handle, piece.data(), piece.size(), at, got)) {
            PrintError("Cannot read " + input.shown + ": " + std::strerror(error));
            return false;
        }
        if (got == 0) return true;
        onPiece(piece.data(), got);
        at += static_cast<off_t>(got);
    }
}

// The output of one input, and the check that it cannot be the input.
std::string ChooseOutput(const std::string& input, const std::string& output, bool toStdout,
                         const char* extension) {
    if (toStdout) return "-";
    if (!output.empty()) return output;
    return IsStream(input) ? "-" : OutputName(input, extension);
}

// Standard output that is a regular file is checked too: `tome pack -c
// m.txt >> m.txt` would append to the text while it is read.
bool SameRegularFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RefuseInputAsOutput(const std::string& inputName, const std::string& output) {
    if (IsStream(output)) {
        struct stat out {
        }, in{};
        if (fstat(STDOUT_FILENO, &out) != 0) return false;
        const bool gotInput =
            IsStream(inputName) ? fstat(STDIN_FILENO, &in) == 0 : stat(inputName.c_str(), &in) == 0;
        if (!gotInput || !SameRegularFile(out, in)) return false;
        PrintError((IsStream(inputName) ? std::string("standard input") : inputName) +
                   ": standard output is the input file; not written");
        return true;
    }
    const bool same = IsStream(inputName) ? SameFile(STDIN_FILENO, output) : SameFile(inputName, output);
    if (same) PrintError(output + ": is the input file; not overwritten");
    return same;
}

// Two inputs of one run must not have one output: the second would replace
// the first (`pack -f notes.txt notes.doc`). Standard output may take several.
void RefuseSharedOutputs(const std::vector<std::string>& inputs, const std::string& output, bool toStdout,
                         const char* extension) {
    std::map<std::string, std::string> firstInputOf;
    for (const std::string& input : inputs) {
        const std::string name = ChooseOutput(input, output, toStdout, extension);
        if (IsStream(name)) continue;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(name, error);
        std::string key = std::filesystem::weakly_canonical(absolute, error).string();
        if (error) key = name;
        const auto [at, added] = firstInputOf.emplace(key, input);
        if (!added)
            throw UsageError(name + ": the output of both " + at->second + " and " + input +
                             "; nothing written");
    }
}

// One line for a failed pack or unpack, naming the user's file it concerns.
// A reader that has gone away (`tome unpack -c X | head`) is not a failure
// worth a line, as for every tool in a pipe; the exit code still tells.
void ReportFailure(const Status& status, const std::string& inputName, const std::string& outputName) {
    if (status.file == FileRole::Output && status.systemError == EPIPE) return;
    if (status.code == StatusCode::OutOfMemory) {
        PrintError(StatusText(status));
        return;
    }
    PrintError((status.file == FileRole::Output ? outputName : inputName) + ": " + StatusText(status));
}

// "(33.4% saved)" for a file smaller than its text, "(12.5% larger)" for one
// that grew: the share of the text's bytes, as info's ratio is a share too.
std::string Saving(uint64_t text, uint64_t packed) {
    char line[48];
    const double share =
        text == 0 ? 0.0 : 100.0 * (static_cast<double>(text) - static_cast<double>(packed)) / text;
    std::snprintf(line, sizeof line, share >= 0 ? "(%.1f%% saved)" : "(%.1f%% larger)",
                  share >= 0 ? share : -share);
    return line;
}

// Where the library writes: the destination itself, or a filter in front of
// it that counts the bytes (a destination written in place has no size to
// ask for afterwards) and drops carriage returns when asked.
struct Writing {
    OutputTarget target;
    std::optional<OutputFilter> filter;
    uint64_t written = 0;

    bool Start(bool dropCarriageReturns) {
        if (!dropCarriageReturns && !target.inPlace) return true;
        std::string error;
        filter.emplace();
        if (filter->Start(target.handle, dropCarriageReturns, error)) return true;
        PrintError(error);
        return false;
    }
    int Handle() const { return filter ? filter->WriteEnd() : target.handle; }
    // After the library is done: the filter's outcome, then the commit.
    bool Finish(bool succeeded, const struct stat* inputInfo) {
        if (filter) {
            const int error = filter->Finish(written);
            filter.reset();
            if (succeeded && error != 0) {
                if (error != EPIPE)
                    PrintError(target.shown + ": " + std::strerror(error));  // EPIPE: see ReportFailure
                succeeded = false;
            }
        }
        if (!succeeded) {
            AbandonOutput(target);
            return false;
        }
        if (!target.inPlace) {
            struct stat info;
            if (fstat(target.handle, &info) == 0) written = static_cast<uint64_t>(info.st_size);
        }
        std::string error;
        if (!CommitOutput(target, inputInfo, error)) {
            PrintError(error);
            return false;
        }
        return true;
    }
};

// The damaged blocks as --keep-going reports them, one line each: the fault
// (which names the block and its chapters), then what of the text is left
// out. The blocks missing from a file cut short form one run, reported once
// with the chapters from the first to the last it touches.
std::vector<std::string> DamageReport(const std::vector<DamagedBlock>& damaged,
                                      const std::map<uint32_t, std::string>& names) {
    auto nameOf = [&](uint32_t number) {
        const auto name = names.find(number);
        if (name == names.end() || name->second.empty()) return "#" + std::to_string(number);
        return name->second;
    };
    auto textPart = [](uint64_t start, uint64_t end) {
        return end > start
                   ? "text bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + " left out"
                   : std::string("part of the index (kept as zeros)");
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const DamagedBlock& block = damaged[i];
        if (block.fault.code != StatusCode::Truncated) {
            lines.push_back(StatusText(block.fault) + "; " + textPart(block.textStart, block.textEnd));
            continue;
        }
        size_t last = i;
        while (last + 1 < damaged.size() && damaged[last + 1].fault.code == StatusCode::Truncated)
            ++last;
        std::string line =
            StatusText(block.fault) + ": " +
            (last > i ? "blocks " + std::to_string(block.block) + "-" + std::to_string(damaged[last].block)
                      : "block " + std::to_string(block.block)) +
            " missing, " + textPart(block.textStart, damaged[last].textEnd);
        std::vector<uint32_t> chapters;
        for (size_t k = i; k <= last; ++k)
            chapters.insert(chapters.end(), damaged[k].chapters.begin(), damaged[k].chapters.end());
        if (!chapters.empty()) {
            const uint32_t first = chapters.front(), end = chapters.back();
            line += first == end ? " (chapter " + nameOf(first) + ")"
                                 : " (chapters " + nameOf(first) + " to " + nameOf(end) + ")";
        }
        lines.push_back(line);
        i = last;
    }
    return lines;
}

unsigned ThreadsOf(const std::string& jobs) {
    return jobs.empty()
               ? 0
               : static_cast<unsigned>(ParseCount("-j", jobs, 1, static_cast<int>(MaxCodingThreads)));
}

// Without -b: the default block size when the text fits it, else the
// smallest that holds it, said in one line. The text is measured only when
// the bound says it might not fit. A text too large for every block size
// keeps the default and fails as with it.
void ChooseBlockSize(int source, const TextSurvey& text, const std::string& shown, PackSettings& settings) {
    if (text.IndexedSizeBound() <= uint64_t{0xFFFF} * settings.blockSize) return;
    uint64_t indexedSize = 0;
    if (!MeasureText(source, indexedSize).Ok()) return;  // the packing meets the failure and tells it
    const uint16_t size = BlockSizeFor(indexedSize);
    if (size == 0 || size == settings.blockSize) return;
    const std::string units = std::to_string(size / BlockUnit);
    PrintWarning(shown + ": " + CountOf(indexedSize, "byte") + " indexed do not fit 65535 blocks of " +
                 std::to_string(settings.blockSize) + " bytes: packed in blocks of " + units + " K (as -b " +
                 units + ")");
    settings.blockSize = size;
}

bool PackOne(const std::string& name, const PackOptions& options, const PackSettings& baseSettings) {
    InputFile input;
    TextSurvey asIs(false), lineFeeds(true);
    auto survey = [&](const uint8_t* data, size_t count) {
        asIs.Add(data, count);
        lineFeeds.Add(data, count);
    };
    // Each stored byte stands for at most two of the text (CR LF), so a
    // text more than twice the most a file holds cannot fit.
    StreamBound bound;
    bound.limit = 2 * MaxStoredTextSize(baseSettings.blockSize) + 2;
    if (!OpenInput(name, input, survey, bound)) return false;
    const std::string outputName = ChooseOutput(name, options.output, options.toStdout, ".HLZ");
    if (RefuseInputAsOutput(name, outputName)) return false;
    if (input.isFile && !ReadThrough(input, survey)) return false;
    asIs.Finish();
    lineFeeds.Finish();

    // A text with line feeds and no carriage return is a text with line
    // feed line ends: read as it is, it would be one long line.
    bool lineFeedEnds = options.lineFeedEnds;
    if (!lineFeedEnds && !options.bytesAsTheyAre && asIs.SawLineFeed() && !asIs.SawCarriageReturn()) {
        lineFeedEnds = true;
        PrintWarning(input.shown +
                     ": lines end with a line feed alone: read as --lf does (unpack --lf gives them back; "
                     "--crlf packs the bytes as they are)");
    }
    const TextSurvey& text = lineFeedEnds ? lineFeeds : asIs;
    for (const SurveyNote& note : text.Describe()) {
        if (options.strict && note.refuses) {
            PrintError(input.shown + ": " + note.text + "; nothing written (--strict)");
        } else {
            PrintWarning(input.shown + ": " + note.text);
        }
    }
    if (options.strict && text.Refuses()) return false;

    Writing writing;
    std::string error;
    if (!OpenOutput({outputName, options.flags.force, true}, writing.target, error)) {
        PrintError(error);
        return false;
    }
    if (!writing.Start(false)) return false;

    int source = input.handle;
    if (lineFeedEnds) {
        source = CopyWithLineFeedEnds(input.handle, error, !input.isFile);
        if (source < 0) {
            PrintError(input.shown + ": " + error);
            writing.Finish(false, nullptr);
            return false;
        }
    }
    Progress progress;
    PackSettings settings = baseSettings;
    if (options.blockUnits.empty()) ChooseBlockSize(source, text, input.shown, settings);
    settings.progress = [&](uint64_t done, uint64_t total) {
        progress.Update("packing " + input.shown, done, total);
    };
    const Status status = PackText(source, writing.Handle(), settings);
    progress.Clear();
    if (source != input.handle) close(source);
    if (!status.Ok()) ReportFailure(status, input.shown, writing.target.shown);
    if (!writing.Finish(status.Ok(), input.isFile ? &input.info : nullptr)) return false;
    if (options.flags.verbose) {
        PrintNote(input.shown + ": " + CountOf(text.Bytes(), "byte") + ", packed " +
                  CountOf(writing.written, "byte") + " " + Saving(text.Bytes(), writing.written) + " -> " +
                  writing.target.shown);
    }
    return true;
}

bool UnpackOne(const std::string& name, const UnpackOptions& options, const UnpackSettings& baseSettings) {
    if (IsStream(name) && !options.flags.force && isatty(STDIN_FILENO) == 1) {
        PrintError("compressed data not read from a terminal (use -f to force)");
        return false;
    }
    InputFile input;
    StreamBound bound;
    bound.helpFile = true;
    if (!OpenInput(name, input, {}, bound)) return false;
    // The reader's diagnosis first, so that unpack names a damaged file in
    // the words every other command uses.
    uint64_t packedSize = 0;
    std::map<uint32_t, std::string> chapterNames;
    {
        HelpReader reader;
        Status status = reader.OpenDescriptor(input.handle);
        if (!status.Ok()) {
            PrintError(DiagnosisLine(status, input.shown));
            return false;
        }
        // A stream is taken only as far as its container goes: what came
        // after it was counted, not kept.
        packedSize = reader.Info().fileSize + bound.trailing;
        if (bound.trailing > 0 && reader.Info().trailingBytes == 0) {
            PrintWarning(input.shown + ": trailing data ignored (" + CountOf(bound.trailing, "byte") +
                         " after the last block)");
        }
        HelpInput opened;
        opened.shown = input.shown;
        ReportOpenedFile(reader, opened);
        // Chapter names for the report of each damaged block.
        if (options.keepGoing) {
            for (const Chapter& chapter : reader.Chapters())
                chapterNames[chapter.number] = chapter.number == 0 ? "the preamble" : chapter.name;
        }
    }
    const std::string outputName = ChooseOutput(name, options.output, options.toStdout, ".HLP");
    if (RefuseInputAsOutput(name, outputName)) return false;
    Writing writing;
    std::string error;
    if (!OpenOutput({outputName, options.flags.force, false}, writing.target, error)) {
        PrintError(error);
        return false;
    }
    if (!writing.Start(options.lineFeedEnds)) return false;
    Progress progress;
    UnpackSettings settings = baseSettings;
    settings.progress = [&](uint64_t done, uint64_t total) {
        progress.Update("unpacking " + input.shown, done, total);
    };
    // Lines read back never hold a carriage return (it ends a line), so with
    // --lf every one in the output is the first half of a line end.
    std::vector<DamagedBlock> damaged;
    auto onDamage = [&](const DamagedBlock& block) { damaged.push_back(block); };
    Status status = options.keepGoing ? UnpackSoundBlocks(input.handle, writing.Handle(), settings, onDamage)
                                      : UnpackText(input.handle, writing.Handle(), settings);
    progress.Clear();
    if (!status.Ok() && status.file == FileRole::Input && !options.keepGoing) {
        // A fault in a block: the reader's full check names it in the words
        // `tome test` uses.
        HelpReader reader;
        if (reader.OpenDescriptor(input.handle).Ok()) {
            if (Status check = reader.Check(); !check.Ok()) status = check;
        }
    }
    if (!status.Ok()) ReportFailure(status, input.shown, writing.target.shown);
    if (!writing.Finish(status.Ok(), input.isFile ? &input.info : nullptr)) return false;
    if (options.flags.verbose) {
        PrintNote(input.shown + ": " + CountOf(packedSize, "byte") + ", unpacked " +
                  CountOf(writing.written, "byte") + " of text -> " + writing.target.shown);
    }
    for (const std::string& line : DamageReport(damaged, chapterNames))
        PrintError(input.shown + ": " + line);
    if (!damaged.empty()) {
        PrintError(input.shown + ": " + CountOf(damaged.size(), "damaged block") + " left out of " +
                   writing.target.shown);
        return false;
    }
    return true;
}

void CheckInputs(const std::vector<std::string>& inputs, const std::string& output, bool toStdout,
                 bool oneOutputOnly) {
    if (!output.empty() && inputs.size() > 1)
        throw UsageError("-o: one output for " + std::to_string(inputs.size()) + " inputs");
    if (oneOutputOnly && toStdout && inputs.size() > 1)
        throw UsageError("-c: a compressed help file holds one text; give one input");
    if (!output.empty() && toStdout) throw UsageError("-c and -o: choose one");
    size_t streams = 0;
    for (const std::string& input : inputs)
        streams += IsStream(input);
    if (streams > 1) throw UsageError("-: standard input can be read once");
}

}  // namespace

std::string OutputName(const std::string& input, const char* extension) {
    const size_t slash = input.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.rfind('.');
    std::string stem = input;
    if (dot != std::string::npos && dot > nameStart) stem = input.substr(0, dot);
    return stem + extension;
}

int RunPack(const PackOptions& options) {
    CheckInputs(options.inputs, options.output, options.toStdout, true);
    RefuseSharedOutputs(options.inputs, options.output, options.toStdout, ".HLZ");
    if (options.lineFeedEnds && options.bytesAsTheyAre) throw UsageError("--lf and --crlf: choose one");
    PackSettings settings;
    if (!options.blockUnits.empty())
        settings.blockSize = static_cast<uint16_t>(
            ParseCount("-b", options.blockUnits, MinBlockUnits, MaxBlockUnits) * BlockUnit);
    settings.threads = ThreadsOf(options.jobs);
    settings.best = options.best;
    settings.checksum = options.checksum;
    SetQuiet(options.flags.quiet);
    InstallInterruptCleanup();
    bool allGood = true;
    for (const std::string& input : options.inputs)
        allGood &= PackOne(input, options, settings);
    return allGood ? ExitOk : ExitFault;
}

int RunUnpack(const UnpackOptions& options) {
    CheckInputs(options.inputs, options.output, options.toStdout, false);
    RefuseSharedOutputs(options.inputs, options.output, options.toStdout, ".HLP");
    UnpackSettings settings;
    settings.threads = ThreadsOf(options.jobs);
    SetQuiet(options.flags.quiet);
    InstallInterruptCleanup();
    bool allGood = true;
    for (const std::string& input : options.inputs)
        allGood &= UnpackOne(input, options, settings);
    return allGood ? ExitOk : ExitFault;
}

void AddPackCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<PackOptions>();
    CLI::App* command = app.add_subcommand("pack", "Pack plain help texts, byte for byte as TOMEPK does");
    command->add_option("INPUT", options->inputs, "Plain help texts, or - for standard input")->required();
    command
        ->add_option("-o,--output", options->output,
                     "Output file, or - for standard output (default: the input's name without its "
                     "extension, plus .HLZ)")
        ->type_name("OUT");
    command->add_flag("-c,--stdout", options->toStdout, "Write to standard output");
    AddForceFlag(*command, options->flags, "Replace an existing output; write compressed data to a terminal");
    command->add_flag("-k,--keep", options->keep, "Keep the input (always done)");
    AddQuietFlag(*command, options->flags);
    command->add_flag("-v,--verbose", options->flags.verbose,
                      "Sizes and ratio of each file on standard error");
    command
        ->add_option("-b,--block-size", options->blockUnits,
                     "Blocks of K x " + std::to_string(BlockUnit) + " bytes, " +
                         std::to_string(MinBlockUnits) + " to " + std::to_string(MaxBlockUnits) +
                         " (default " + std::to_string(DefaultBlockSize) + " bytes)")
        ->type_name("K");
    command->add_option("-j,--jobs", options->jobs, "Threads for coding blocks")->type_name("N");
    command->add_flag("--lf", options->lineFeedEnds, "Also take a line feed alone as a line end");
    command->add_flag("--crlf", options->bytesAsTheyAre,
                      "Take the bytes as they are: only CR LF and CR end lines, even in a text without CR");
    command->add_flag("--strict", options->strict, "Refuse a text that would not come back as it is");
    command->add_flag("--best", options->best,
                      "Smaller files (about 6 %), slower: an optimal parse of every block, each checked");
    command->add_flag("--checksum", options->checksum,
                      "Add checksums after the last block, which every reader ignores and tome verifies");
    command->callback([options, &chosen] { chosen = [options] { return RunPack(*options); }; });
}

void AddUnpackCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* command = app.add_subcommand("unpack", "Unpack to the plain help text, as TOMEUN does");
    command->add_option("FILE", options->inputs, "Compressed help files, or - for standard input")
        ->required();
    command
        ->add_option("-o,--output", options->output,
                     "Output file, or - for standard output (default: the input's name without its "
                     "extension, plus .HLP)")
        ->type_name("OUT");
    command->add_flag("-c,--stdout", options->toStdout, "Write to standard output");
    AddForceFlag(*command, options->flags,
                 "Replace an existing output; read compressed data from a terminal");
    command->add_flag("-k,--keep", options->keep, "Keep the input (always done)");
    AddQuietFlag(*command, options->flags);
    command->add_flag("-v,--verbose", options->flags.verbose, "Sizes of each file on standard error");
    command->add_option("-j,--jobs", options->jobs, "Threads for expanding blocks")->type_name("N");
    command->add_flag("--lf", options->lineFeedEnds, "End lines with a line feed alone");
    command->add_flag(
        "--keep-going", options->keepGoing,
        "Write the text of every sound block of a damaged file and name each damaged one (exit 1)");
    command->callback([options, &chosen] { chosen = [options] { return RunUnpack(*options); }; });
}

}  // namespace tome::cli
