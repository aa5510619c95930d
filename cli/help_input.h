// Opening a compressed help file for a read command (list, show, search,
// info, test): by name, or "-" for standard input, with the reader's one
// diagnosis of a damaged file and the one warning about trailing data.
#pragma once

#include <string>

#include <tome/tome.h>

namespace tome::cli {

struct HelpInput {
    std::string name;   // as given
    std::string shown;  // what messages call it
    std::string
        failure;  // why it did not open (also printed; "Cannot open NAME: why" names it), empty when it did
    std::string warning;  // "trailing data ignored (...)", empty when none (also printed unless quiet)
    std::string
        damage;  // a cut that leaves the rest readable ("File is truncated in block 23"), also printed
};

// The warnings and the damage a file opened with, printed (warnings unless
// quiet) and kept in input: trailing data, a damaged checksum trailer, a
// file cut short. For the commands that open a file themselves.
void ReportOpenedFile(const HelpReader& reader, HelpInput& input);

// "damaged checksum trailer ignored (WHY); read without checksums".
std::string TrailerFaultLine(const HelpFileInfo& info);

// The one line (without "tome: ") that names what is wrong with a file the
// reader refused: "Cannot open NAME: why" when the file itself could not be
// opened or read, else "NAME: message".
std::string DiagnosisLine(const Status& status, const std::string& shown);

// Opens name into reader. Standard input that is a terminal is refused
// unless force, as compressed data never comes from a keyboard.
bool OpenHelpInput(HelpReader& reader, const std::string& name, bool force, HelpInput& input,
                   IndexReading index = IndexReading::Whole);

}  // namespace tome::cli
