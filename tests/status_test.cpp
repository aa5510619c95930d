// The status type's fixed numbers and its words: every StatusCode value,
// name and C code pinned in one table (a code slipped into the middle would
// renumber the ones after it for every program built on the library), and
// StatusText for each kind of status, with and without the caller's name.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/status.h>
#include <tome/tome_c.h>

#include "api/c_status_codes.h"

namespace tome::test {
namespace {

// The mapping to C codes is many to one, so it is pinned row by row and cannot be run backwards:
// BadTable (9) and BadChecksum (13) both become TOME_CORRUPT, and NameClash (5) shares
// TOME_INVALID_ARGUMENT with InvalidArgument (17).
TEST(StatusTest, EveryCodeKeepsItsNumberNameAndCCode) {
    struct Row {
        StatusCode code;
        int value;
        const char* name;
        int cCode;
    };
    // Keep the rows in number order without gaps, from 0 up. The check after the loop takes
    // rows.size() as the first unused number: 19 rows cover 0 to 18, so 19 must have no name.
    const std::vector<Row> rows = {
        {StatusCode::Ok, 0, "ok", TOME_OK},
        {StatusCode::OpenFailed, 1, "open failed", TOME_OPEN_FAILED},
        {StatusCode::ReadFailed, 2, "read failed", TOME_READ_FAILED},
        {StatusCode::WriteFailed, 3, "write failed", TOME_WRITE_FAILED},
        {StatusCode::TooLarge, 4, "too large", TOME_TOO_LARGE},
        {StatusCode::NameClash, 5, "input is an output", TOME_INVALID_ARGUMENT},
        {StatusCode::Busy, 6, "in use by another run", TOME_OPEN_FAILED},
        {StatusCode::NotHelpFile, 7, "not a compressed help file", TOME_NOT_HELP_FILE},
        {StatusCode::BadHeader, 8, "corrupt header", TOME_CORRUPT},
        {StatusCode::BadTable, 9, "corrupt block table", TOME_CORRUPT},
        {StatusCode::Truncated, 10, "truncated", TOME_TRUNCATED},
        {StatusCode::TrailingData, 11, "trailing data", TOME_CORRUPT},
        {StatusCode::BadBlock, 12, "corrupt block", TOME_CORRUPT},
        {StatusCode::BadChecksum, 13, "checksum mismatch", TOME_CORRUPT},
        {StatusCode::BadIndex, 14, "corrupt index", TOME_CORRUPT},
        {StatusCode::BadRange, 15, "out of range", TOME_NOT_FOUND},
        {StatusCode::OutOfMemory, 16, "out of memory", TOME_OUT_OF_MEMORY},
        {StatusCode::InvalidArgument, 17, "invalid argument", TOME_INVALID_ARGUMENT},
        {StatusCode::EncoderFault, 18, "encoder fault", TOME_INTERNAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<int>(row.code), row.value);
        // Both sides are C strings, so EXPECT_STREQ is needed to compare the characters; EXPECT_EQ
        // would compare the two pointers.
        EXPECT_STREQ(StatusName(row.code), row.name);
        EXPECT_EQ(CCodeOf(row.code), row.cCode);
    }
    // A code added at the end without a row here has a name; the number
    // after the last row has none.
    EXPECT_STREQ(StatusName(static_cast<StatusCode>(rows.size())), "unknown");
}

// The C codes are numbered separately from StatusCode and agree with it only in places: "too
// large" is 4 in both, but "not a compressed help file" is 5 here and 7 there. TOME_AMBIGUOUS,
// TOME_BUFFER_TOO_SMALL and TOME_STOPPED are not the C code of any row in the table above, so this
// test alone pins them.
TEST(StatusTest, TheCCodesKeepTheirNumbersAndNames) {
    struct Row {
        int code;
        int value;
        const char* name;
    };
    const std::vector<Row> rows = {
        {TOME_OK, 0, "ok"},
        {TOME_OPEN_FAILED, 1, "open failed"},
        {TOME_READ_FAILED, 2, "read failed"},
        {TOME_WRITE_FAILED, 3, "write failed"},
        {TOME_TOO_LARGE, 4, "too large"},
        {TOME_NOT_HELP_FILE, 5, "not a compressed help file"},
        {TOME_CORRUPT, 6, "corrupt file"},
        {TOME_TRUNCATED, 7, "truncated file"},
        {TOME_NOT_FOUND, 8, "not found"},
        {TOME_AMBIGUOUS, 9, "ambiguous name"},
        {TOME_BUFFER_TOO_SMALL, 10, "buffer too small"},
        {TOME_STOPPED, 11, "stopped by the caller"},
        {TOME_OUT_OF_MEMORY, 12, "out of memory"},
        {TOME_INVALID_ARGUMENT, 13, "invalid argument"},
        {TOME_INTERNAL, 14, "internal fault"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, row.value);
        EXPECT_STREQ(tome_error_name(row.code), row.name);
    }
    // The 15 rows cover 0 to 14, so 15 must get the fallback words. A new named code 15 without a
    // row fails here. The fallback is "unknown code", while StatusName says "unknown".
    EXPECT_STREQ(tome_error_name(static_cast<int>(rows.size())), "unknown code");
}

// In these cases the "Cannot open" or "Cannot read" prefix with the file's name appears only when
// opening or reading the input failed with a system error and the status has no message of its
// own. The ENOSPC write failure stays unnamed although it has a system error.
TEST(StatusTest, TextNamesTheFileOnlyWhereTheFileItselfFailed) {
    struct Case {
        const char* what;
        Status status;
        std::string text;   // StatusText(status)
        std::string named;  // StatusText(status, "M.HLZ")
    };
    // The expected words for ENOENT, EISDIR, EIO and ENOSPC are the system's English error texts,
    // so these rows depend on the C library's wording and on the locale.
    const std::vector<Case> cases = {
        {"open, system error", MakeStatus(StatusCode::OpenFailed, FileRole::Input, ENOENT),
         "No such file or directory", "Cannot open M.HLZ: No such file or directory"},
        {"directory", MakeStatus(StatusCode::OpenFailed, FileRole::Input, EISDIR), "Is a directory",
         "Cannot open M.HLZ: Is a directory"},
        {"read, system error", MakeStatus(StatusCode::ReadFailed, FileRole::Input, EIO), "Input/output error",
         "Cannot read M.HLZ: Input/output error"},
        // A message of its own is about what the file holds, or a part of it.
        {"read of a part",
         MakeStatus(StatusCode::ReadFailed, FileRole::Input, EIO, "Cannot read the index: x"),
         "Cannot read the index: x", "Cannot read the index: x"},
        {"read, no error", MakeStatus(StatusCode::ReadFailed, FileRole::Input), "Read error", "Read error"},
        {"write", MakeStatus(StatusCode::WriteFailed, FileRole::Output, ENOSPC), "No space left on device",
         "No space left on device"},
        {"write, no error", MakeStatus(StatusCode::WriteFailed, FileRole::Output), "Write error",
         "Write error"},
        {"damage", MakeStatus(StatusCode::BadBlock, FileRole::Input, 0, "Corrupt block 3 (chapter 2)"),
         "Corrupt block 3 (chapter 2)", "Corrupt block 3 (chapter 2)"},
        {"bare code", MakeStatus(StatusCode::BadHeader, FileRole::Input), "Corrupt header", "Corrupt header"},
        {"too large", MakeStatus(StatusCode::TooLarge, FileRole::Input),
         "Too large for a compressed help file", "Too large for a compressed help file"},
        {"truncated", MakeStatus(StatusCode::Truncated, FileRole::Input), "File is truncated",
         "File is truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatusText(c.status), c.text);
        EXPECT_EQ(StatusText(c.status, "M.HLZ"), c.named);
        // NamesFile has to agree with StatusText: true exactly where passing a name changes the
        // text. The ENOENT row has two different texts and expects true; the bare BadHeader row
        // has equal ones and expects false.
        EXPECT_EQ(NamesFile(c.status), c.named != c.text);
        // An empty name counts as no name. The ENOENT row must give "No such file or directory",
        // not a "Cannot open" prefix with a gap where the name belongs.
        EXPECT_EQ(StatusText(c.status, ""), c.text);
    }
}

}  // namespace
}  // namespace tome::test
