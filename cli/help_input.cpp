// The open that every read command shares, so that each names a damaged
// file in the same words.
#include "cli/help_input.h"

#include <unistd.h>

#include "cli/cli_support.h"
#include "cli/command_line.h"

namespace tome::cli {

// A status for which NamesFile holds gets the name through StatusText; only the others need the
// prefix, so the file is named in either case.
std::string DiagnosisLine(const Status& status, const std::string& shown) {
    if (NamesFile(status)) return StatusText(status, shown);
    return shown + ": " + StatusText(status);
}

bool OpenHelpInput(HelpReader& reader, const std::string& name, bool force, HelpInput& input,
                   IndexReading index) {
    input.name = name;
    input.shown = IsStream(name) ? "standard input" : name;
    // ReportOpenedFile sets only the fields it has something for, so an input used for an earlier
    // file would otherwise keep that file's messages.
    input.failure.clear();
    input.warning.clear();
    input.damage.clear();
    Status status;
    if (!IsStream(name)) {
        status = reader.Open(name, index);
    } else if (!force && isatty(STDIN_FILENO) == 1) {
        status = MakeStatus(StatusCode::InvalidArgument, FileRole::Input, 0,
                            "compressed data not read from a terminal (use -f to force)");
    } else {
        status = reader.OpenDescriptor(STDIN_FILENO, index);
    }
    if (!status.Ok()) {
        // Kept without the "NAME: " prefix that DiagnosisLine may add to the printed line.
        input.failure = StatusText(status, input.shown);
        PrintError(DiagnosisLine(status, input.shown));
        return false;
    }
    // Reached only once the reader has opened; a warning or damage found here still lets the call
    // return true.
    ReportOpenedFile(reader, input);
    return true;
}

std::string TrailerFaultLine(const HelpFileInfo& info) {
    return "damaged checksum trailer ignored (" + info.trailerFault + "); read without checksums";
}

void ReportOpenedFile(const HelpReader& reader, HelpInput& input) {
    const HelpFileInfo info = reader.Info();
    // The warning field holds one message: trailing data wins over a trailer fault, which is then
    // not reported here. Damage is looked at separately and can come with either.
    if (info.trailingBytes > 0) {
        input.warning =
            "trailing data ignored (" + CountOf(info.trailingBytes, "byte") + " after the last block)";
        PrintWarning(input.shown + ": " + input.warning);
    } else if (!info.trailerFault.empty()) {
        // `tome test` makes it a fault, in the same words, given once.
        input.warning = TrailerFaultLine(info);
        PrintWarningOnce(input.shown + ": " + input.warning);
    }
    if (!info.damage.empty()) {
        input.damage = info.damage;
        PrintDamage(input.shown + ": " + info.damage);
    }
}

}  // namespace tome::cli
