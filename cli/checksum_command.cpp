// `tome checksum`, one file at a time. Adding: the file is checked whole
// (every block decodes, the index matches the text), the trailer is made from
// what was checked, and the container's bytes with the trailer go into a
// temporary file beside it, which is checked again, with its sums, before it
// replaces the file. Removing: the container's bytes alone, the way TOMEPK
// wrote them. Checking: the full check, which with sums verifies each block,
// the header and table and the whole.
#include "cli/checksum_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <tome/tome.h>

#include "cli/cli_support.h"
#include "cli/help_input.h"
#include "cli/output_target.h"

namespace tome::cli {

namespace {

// Owns the descriptor, so that each early return of ChecksumOne closes it; -1 stands for nothing
// opened.
struct Source {
    int handle = -1;
    struct stat info {};
    ~Source() {
        if (handle >= 0) close(handle);
    }
};

// Copies the first count bytes of from to to.
bool CopyFront(int from, int to, uint64_t count, std::string& error) {
    std::vector<uint8_t> piece(1 << 16);
    // Copies in pieces of at most 64 KiB: a count of 150000 goes as 65536, 65536 and 18928 bytes.
    // A count of zero writes nothing and succeeds.
    for (uint64_t at = 0; at < count;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), count - at));
        size_t got = 0;
        const int failedRead = ReadSomeAt(from, piece.data(), want, static_cast<off_t>(at), got);
        // A read of zero bytes before count is reached means the file is now shorter than its
        // container was on opening; without this test the loop would never end, since at would
        // stand still.
        if (failedRead != 0 || got == 0) {
            error = failedRead != 0 ? std::strerror(failedRead) : "the file changed while it was read";
            return false;
        }
        if (int failed = WriteAllTo(to, piece.data(), got)) {
            error = std::strerror(failed);
            return false;
        }
        // Advances by what was read, not by what was wanted, so a short read only costs another
        // round.
        at += got;
    }
    return true;
}

// Writes the container's bytes, then extra, in place of name; the new file
// must pass the full check, with sums when it has a trailer.
bool Replace(const std::string& name, const Source& source, uint64_t containerSize,
             const std::vector<uint8_t>& extra) {
    OutputTarget target;
    std::string error;
    if (!OpenOutput({name, true, false}, target, error)) {
        PrintError(error + "; not changed");
        return false;
    }
    if (!target.regular) {
        PrintError(name + ": not a regular file; not changed");
        return false;
    }
    // Only the container is copied, so an old trailer stays behind; with an empty extra this alone
    // removes the checksums.
    bool written = CopyFront(source.handle, target.handle, containerSize, error);
    if (written && !extra.empty()) {
        if (int failed = WriteAllTo(target.handle, extra.data(), extra.size())) {
            error = std::strerror(failed);
            written = false;
        }
    }
    if (!written) {
        PrintError(name + ": " + error + "; not changed");
        AbandonOutput(target);
        return false;
    }
    // Reads back through the descriptor just written, before CommitOutput, so a bad result is
    // abandoned while the original still stands.
    HelpReader reread;
    Status status = reread.OpenDescriptor(target.handle);
    if (status.Ok()) status = reread.Check();
    // Checksums must be present exactly when extra was written. After a removal extra is empty and
    // the right side is false, so a file that still reports checksums is refused.
    if (status.Ok() && reread.Info().checksums != !extra.empty()) {
        status = MakeStatus(StatusCode::WriteFailed, FileRole::Output, 0, "the new file does not read back");
    }
    if (!status.Ok()) {
        PrintError(name + ": the new file does not read back (" + StatusText(status) + "); not changed");
        AbandonOutput(target);
        return false;
    }
    if (!CommitOutput(target, &source.info, error)) {
        PrintError(error + "; not changed");
        return false;
    }
    return true;
}

// True also covers a file left unchanged with a warning, such as adding sums where they exist;
// false means that this file failed. The regular-file test comes before the library opens the
// descriptor, and damage ends the work before any of the three modes starts.
bool ChecksumOne(const std::string& name, const ChecksumOptions& options) {
    Source source;
    source.handle = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // The handle is tested first, so fstat is not called on -1 and errno belongs to whichever call
    // failed.
    if (source.handle < 0 || fstat(source.handle, &source.info) != 0) {
        PrintError("Cannot open " + name + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(source.info.st_mode)) {
        PrintError(name + ": not a regular file");
        return false;
    }
    HelpReader reader;
    HelpInput input;
    input.shown = name;
    Status status = reader.OpenDescriptor(source.handle);
    if (!status.Ok()) {
        PrintError(DiagnosisLine(status, name));
        return false;
    }
    ReportOpenedFile(reader, input);
    if (!input.damage.empty()) return false;
    const HelpFileInfo info = reader.Info();

    if (options.check) {
        if (!info.checksums) {
            PrintError(name + ": " +
                       (info.trailerFault.empty() ? "has no checksums" : TrailerFaultLine(info)));
            return false;
        }
        status = reader.Check();
        if (!status.Ok()) {
            PrintError(name + ": " + StatusText(status));
            return false;
        }
        // Quiet drops only this line; the result reaches the caller through the return value.
        if (!Quiet()) WriteOutput(ShownOnOutput(name) + ": checksums verified\n");
        return true;
    }
    if (options.remove) {
        // Goes by the trailer's size, not by info.checksums, so a trailer that has a size but does
        // not count as checksums can still be taken off.
        if (info.trailerSize == 0) {
            PrintWarning(name + ": has no checksums; unchanged");
            return true;
        }
        if (!Replace(name, source, info.containerSize, {})) return false;
        if (options.flags.verbose) PrintNote(name + ": checksums removed");
        return true;
    }
    if (info.checksums) {
        PrintWarning(name + ": already has checksums; unchanged");
        return true;
    }
    std::vector<uint8_t> trailer;
    // Made before Replace opens its output, so a failure here has nothing to clean up.
    status = reader.MakeChecksumTrailer(trailer);
    if (!status.Ok()) {
        PrintError(name + ": " + StatusText(status) + "; not changed");
        return false;
    }
    if (!Replace(name, source, info.containerSize, trailer)) return false;
    if (options.flags.verbose)
        PrintNote(name + ": checksums added (" + CountOf(trailer.size(), "byte") + ")");
    return true;
}

}  // namespace

// The clash of options is thrown before any file is opened, so a wrong command line changes
// nothing.
int RunChecksum(const ChecksumOptions& options) {
    if (options.remove && options.check) throw UsageError("--remove and --check: choose one");
    SetQuiet(options.flags.quiet);
    // Has to come before the loop, since the first file may already create a temporary one.
    InstallInterruptCleanup();
    bool allGood = true;
    for (const std::string& name : options.files) {
        if (IsStream(name)) {
            PrintError("-: checksum changes files in place; standard input cannot be");
            allGood = false;
            continue;
        }
        // The &= evaluates its right side even when allGood is already false, so a failed file
        // does not keep later ones from being processed; allGood && ChecksumOne(...) would skip
        // them.
        allGood &= ChecksumOne(name, options);
    }
    // FinishOutput stands first so that the output is flushed even after a file has failed.
    return FinishOutput() && allGood ? ExitOk : ExitFault;
}

void AddChecksumCommand(CLI::App& app, CommandRun& chosen) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned; the shared pointer held by the callback keeps them alive.
    auto options = std::make_shared<ChecksumOptions>();
    CLI::App* command = app.add_subcommand(
        "checksum", "Add checksums to files (after checking them whole), remove them, or verify them");
    command->add_option("FILE", options->files, "Compressed help files")->required();
    command->add_flag("--remove", options->remove, "Take the checksums off: the file as TOMEPK writes it");
    command->add_flag("--check", options->check, "Verify the checksums; change nothing");
    AddQuietFlag(*command, options->flags);
    command->add_flag("-v,--verbose", options->flags.verbose, "A line for each file changed");
    // The callback only stores the work in chosen, which it holds by reference, so chosen must
    // outlive the parsing.
    command->callback([options, &chosen] { chosen = [options] { return RunChecksum(*options); }; });
}

}  // namespace tome::cli
