// The C interface (<tome/tome_c.h>) as a C program uses it: handles that
// carry the message of a failed open, fixed codes, a caller's buffer with a
// size query, a callback that stops, pack and unpack with the programs'
// bytes, and a damaged file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/text.h>
#include <tome/tome.h>
#include <tome/tome_c.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// The bundled manual packed by TOMEPK in a scratch folder.
struct Manual {
    // Scratch folder for the manual and the files made from it; tests that need the program's
    // output or descriptors work in it as well.
    ScratchDir dir;
    std::string text;
    std::string path;
    Bytes packed;
    // Copies the manual into the folder and runs TOMEPK with that folder as its working directory,
    // so the bare name MANUAL.TXT resolves there and MANUAL.HLZ is read back from beside it. The
    // exit code is checked with EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow; after a failed run the constructor carries on.
    Manual() {
        text = ReadFileText(SourceDir() + "/sample/MANUAL.TXT");
        WriteFileText(dir / "MANUAL.TXT", text);
        RunOptions options;
        options.cwd = dir.path;
        EXPECT_EQ(RunProgram(TomepkPath(), {"MANUAL.TXT"}, options).exitCode, 0);
        path = dir / "MANUAL.HLZ";
        packed = ReadFileBytes(path);
    }
};

// Closes the reader when the scope ends, also when an ASSERT leaves the test early. Give each one
// to a single open call: a second open would overwrite the pointer and the first reader would
// never be closed.
struct Handle {
    tome_reader* reader = nullptr;
    ~Handle() { tome_reader_close(reader); }
};

TEST(CApiTest, AFailedOpenLeavesAHandleWithTheMessage) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;  // opened from memory unless name is a path
        int code;
    };
    // An empty name selects the open from memory. The last row passes zero bytes, which must count
    // as "not a help file" and not as a bad argument.
    const std::vector<Case> cases = {
        {"/nonexistent/MANUAL.HLZ", {}, TOME_OPEN_FAILED},
        {"", {'n', 'o', 't', ' ', 'a', ' ', 'h', 'e', 'l', 'p', ' ', 'f', 'i', 'l', 'e'}, TOME_NOT_HELP_FILE},
        {"", {}, TOME_NOT_HELP_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle handle;
        const int code = c.name.empty()
                             ? tome_reader_open_bytes(c.bytes.data(), c.bytes.size(), &handle.reader)
                             : tome_reader_open(c.name.c_str(), &handle.reader);
        EXPECT_EQ(code, c.code) << tome_error_name(code);
        // An ASSERT, since the calls below need the handle that even a failed open must hand back.
        ASSERT_NE(handle.reader, nullptr);
        EXPECT_STRNE(tome_reader_message(handle.reader), "");
        EXPECT_EQ(tome_reader_chapter_count(handle.reader), 0u);
        size_t index = 0;
        // The handle is valid but holds no file, so a lookup is a misuse and not a search that
        // found nothing: the code is not TOME_NOT_FOUND.
        EXPECT_EQ(tome_reader_find_name(handle.reader, "#1", &index), TOME_INVALID_ARGUMENT);  // nothing open
    }
    // With no place to put a handle there is nothing to carry a message, so only the code tells of
    // the failure. Asking a null handle for its message gives an empty string, not a null pointer.
    EXPECT_EQ(tome_reader_open(nullptr, nullptr), TOME_INVALID_ARGUMENT);
    EXPECT_STREQ(tome_reader_message(nullptr), "");
}

// The library's words hold no file name; the C face names the file as its
// caller gave it, so a failed open reads as it always did.
TEST(CApiTest, AFailedOpenNamesTheFileAsTheCallerGaveIt) {
    ScratchDir dir;
    const std::string missing = dir / "MISSING.HLZ";
    Handle byPath;
    EXPECT_EQ(tome_reader_open(missing.c_str(), &byPath.reader), TOME_OPEN_FAILED);
    EXPECT_EQ(std::string(tome_reader_message(byPath.reader)),
              "Cannot open " + missing + ": No such file or directory");

    // Opening a folder read-only succeeds on POSIX systems, which gives a valid descriptor whose
    // contents cannot be read. The failure therefore comes from the library and not from this
    // call.
    const int folder = open(dir.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    Handle byDescriptor;
    EXPECT_EQ(tome_reader_open_fd(folder, &byDescriptor.reader), TOME_OPEN_FAILED);
    EXPECT_EQ(std::string(tome_reader_message(byDescriptor.reader)),
              "Cannot open descriptor " + std::to_string(folder) + ": Is a directory");
    close(folder);

    // What a file holds is not about its name.
    WriteFileText(dir / "WORDS.HLZ", "plain words, not a help file");
    Handle words;
    EXPECT_EQ(tome_reader_open((dir / "WORDS.HLZ").c_str(), &words.reader), TOME_NOT_HELP_FILE);
    EXPECT_EQ(std::string(tome_reader_message(words.reader)).find("WORDS"), std::string::npos);
}

TEST(CApiTest, ChaptersAndLookupsAsTheCppApiHasThem) {
    Manual manual;
    HelpReader cpp;
    ASSERT_TRUE(cpp.Open(manual.path).Ok());
    Handle handle;
    ASSERT_EQ(tome_reader_open(manual.path.c_str(), &handle.reader), TOME_OK);
    ASSERT_EQ(tome_reader_chapter_count(handle.reader), cpp.Chapters().size());
    for (size_t i = 0; i < cpp.Chapters().size(); ++i) {
        const Chapter& chapter = cpp.Chapters()[i];
        tome_chapter_info info;
        std::memset(&info, 0xFF, sizeof info);  // every byte set, so the name's end shows
        ASSERT_EQ(tome_reader_chapter_info(handle.reader, i, &info), TOME_OK);
        // The line count is not taken from the Chapter but counted by the reader, and the C struct
        // must carry the same figure.
        uint64_t lines = 0;
        ASSERT_TRUE(cpp.CountLines(chapter, lines).Ok());
        EXPECT_EQ(info.number, chapter.number);
        EXPECT_EQ(std::string(info.name), chapter.name);
        EXPECT_EQ(info.lines, lines);
        EXPECT_EQ(info.size, chapter.byteSize);
        EXPECT_EQ(info.first_block, chapter.firstBlock);
        EXPECT_EQ(info.last_block, chapter.lastBlock);
        // Starts at 99 so that a call which returns TOME_OK without storing an index is noticed,
        // even for chapter 0.
        size_t index = 99;
        ASSERT_EQ(tome_reader_find_number(handle.reader, chapter.number, &index), TOME_OK);
        EXPECT_EQ(index, i);
    }
    tome_chapter_info info;
    // The chapter count is the first index past the end, the nearest one that must be refused.
    EXPECT_EQ(tome_reader_chapter_info(handle.reader, cpp.Chapters().size(), &info), TOME_NOT_FOUND);

    // Lower-case queries must match too, and "#" asks for a chapter by number. "tome" begins both
    // TOMEPK and TOMEUN, so it is expected to be ambiguous.
    const std::vector<std::pair<std::string, int>> queries = {
        {"TOMEPK", TOME_OK},      {"tomeun", TOME_OK},         {"intro", TOME_OK},       {"#0", TOME_OK},
        {"tome", TOME_AMBIGUOUS}, {"Nowhere", TOME_NOT_FOUND}, {"#999", TOME_NOT_FOUND},
    };
    for (const auto& [query, code] : queries) {
        SCOPED_TRACE(query);
        size_t index = 99;
        EXPECT_EQ(tome_reader_find_name(handle.reader, query.c_str(), &index), code);
        ChapterLookup lookup;
        // The C++ lookup returns Ok for missing and ambiguous names as well; the outcome lies in
        // lookup, from which LookupMessage builds the text that the C handle must repeat word for
        // word.
        ASSERT_TRUE(FindChapterByName(cpp, query, lookup).Ok());
        if (code == TOME_OK) {
            EXPECT_EQ(index, lookup.position);
            EXPECT_STREQ(tome_reader_message(handle.reader), "");
        } else {
            EXPECT_EQ(tome_reader_message(handle.reader), LookupMessage(query, lookup));
        }
    }
}

TEST(CApiTest, ReadIntoABufferWithASizeQuery) {
    Manual manual;
    HelpReader cpp;
    ASSERT_TRUE(cpp.Open(manual.path).Ok());
    Handle handle;
    ASSERT_EQ(tome_reader_open_bytes(manual.packed.data(), manual.packed.size(), &handle.reader), TOME_OK);
    for (const auto& [lineEnd, cppEnd] :
         {std::pair{TOME_LINE_END_LF, LineEnd::Lf}, std::pair{TOME_LINE_END_CRLF, LineEnd::CrLf},
          std::pair{TOME_LINE_END_STORED, LineEnd::Stored}}) {
        for (size_t i = 0; i < cpp.Chapters().size(); ++i) {
            std::string expected;
            ASSERT_TRUE(ReadChapterWithLineEnds(cpp, cpp.Chapters()[i], cppEnd, expected).Ok());
            size_t size = 0;
            // A null buffer of size 0 asks for the size: the code is TOME_BUFFER_TOO_SMALL, yet
            // size is filled in. This needs every chapter to hold text, as does the size - 1
            // below, which would wrap round at 0.
            ASSERT_EQ(tome_reader_read(handle.reader, i, lineEnd, nullptr, 0, &size), TOME_BUFFER_TOO_SMALL);
            ASSERT_EQ(size, expected.size());
            // One byte longer than the text and filled with '#', so a stray write shows. For a
            // text of 100 bytes the buffer has 101: the short call offers 99, the full call 100,
            // and the byte at index 100 must still be '#'.
            std::string buffer(size + 1, '#');
            size_t shorter = 0;
            // One byte short: nothing written.
            ASSERT_EQ(tome_reader_read(handle.reader, i, lineEnd, buffer.data(), size - 1, &shorter),
                      TOME_BUFFER_TOO_SMALL);
            EXPECT_EQ(buffer, std::string(size + 1, '#'));
            ASSERT_EQ(tome_reader_read(handle.reader, i, lineEnd, buffer.data(), size, &size), TOME_OK);
            EXPECT_EQ(buffer.substr(0, size), expected);
            EXPECT_EQ(buffer.back(), '#');  // no NUL added, nothing past the text

            std::string streamed;
            // A lambda without captures converts to the plain function pointer a C interface
            // takes, so the target string travels through context. Returning 0 asks for more, and
            // the pieces are joined in the order they come.
            auto append = [](void* context, const char* data, size_t count) {
                static_cast<std::string*>(context)->append(data, count);
                return 0;
            };
            ASSERT_EQ(tome_reader_read_cb(handle.reader, i, lineEnd, append, &streamed), TOME_OK);
            EXPECT_EQ(streamed, expected);
        }
    }
    size_t size = 0;
    // Chapter 0 exists, so the refusal can only be about the line end 7. The next call turns this
    // round, with a valid line end and a chapter index out of range.
    EXPECT_EQ(tome_reader_read(handle.reader, 0, 7, nullptr, 0, &size), TOME_INVALID_ARGUMENT);
    EXPECT_EQ(tome_reader_read(handle.reader, 999, TOME_LINE_END_LF, nullptr, 0, &size), TOME_NOT_FOUND);
    int calls = 0;
    auto stop = [](void* context, const char*, size_t) {
        ++*static_cast<int*>(context);
        return 1;
    };
    // A nonzero return must end the read at once, so the count stays at 1. The check that follows
    // shows that the handle still works after a stopped read.
    EXPECT_EQ(tome_reader_read_cb(handle.reader, 1, TOME_LINE_END_LF, stop, &calls), TOME_STOPPED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tome_reader_check(handle.reader), TOME_OK);
}

TEST(CApiTest, PackAndUnpackGiveTheProgramsBytes) {
    Manual manual;
    void* packed = nullptr;
    size_t packedSize = 0;
    ASSERT_EQ(tome_pack(manual.text.data(), manual.text.size(), 0, 0, &packed, &packedSize), TOME_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + packedSize),
              manual.packed);

    RunOptions options;
    options.cwd = manual.dir.path;
    ASSERT_EQ(RunProgram(TomeunPath(), {"MANUAL.HLZ", "OUT.TXT"}, options).exitCode, 0);
    const std::string unpackedByProgram = ReadFileText(manual.dir / "OUT.TXT");
    void* text = nullptr;
    size_t textSize = 0;
    // Unpacks the buffer made above, so packed may only be freed after this call. The result is
    // compared with what TOMEUN wrote, not with the source text.
    ASSERT_EQ(tome_unpack(packed, packedSize, &text, &textSize), TOME_OK);
    EXPECT_EQ(std::string(static_cast<char*>(text), textSize), unpackedByProgram);
    tome_free(text);
    tome_free(packed);

    // A Unix text, told or found.
    std::string unix;
    // Dropping each CR turns "a\r\n" into "a\n". Both flags must still lead to the packed bytes of
    // the CR LF text.
    for (char c : manual.text)
        if (c != '\r') unix.push_back(c);
    for (int flags : {TOME_PACK_UNIX_TEXT, TOME_PACK_AUTO_TEXT}) {
        // Passing 6000 here must give the same bytes as the 0 passed earlier. The result is freed
        // in each pass because the next one overwrites the pointer.
        ASSERT_EQ(tome_pack(unix.data(), unix.size(), 6000, flags, &packed, &packedSize), TOME_OK);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + packedSize),
                  manual.packed);
        tome_free(packed);
    }

    // Between descriptors.
    const int in = open((manual.dir / "MANUAL.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((manual.dir / "BYFD.HLZ").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(tome_pack_fd(in, out, 0, 0), TOME_OK);
    close(in);
    close(out);
    EXPECT_EQ(ReadFileBytes(manual.dir / "BYFD.HLZ"), manual.packed);
    const int packedIn = open((manual.dir / "BYFD.HLZ").c_str(), O_RDONLY | O_CLOEXEC);
    const int textOut =
        open((manual.dir / "BYFD.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(tome_unpack_fd(packedIn, textOut), TOME_OK);
    close(packedIn);
    close(textOut);
    EXPECT_EQ(ReadFileText(manual.dir / "BYFD.TXT"), unpackedByProgram);

    // The text itself is fine, so it is 15361 that gets refused. Nothing is freed after these two
    // failed calls.
    EXPECT_EQ(tome_pack("x\r\n", 3, 15361, 0, &packed, &packedSize), TOME_INVALID_ARGUMENT);
    EXPECT_EQ(tome_unpack("garbage", 7, &text, &textSize), TOME_TRUNCATED);
    // These functions have no handle to keep a message in, so the text of the last failure is
    // fetched with tome_last_message.
    EXPECT_STRNE(tome_last_message(), "");
}

TEST(CApiTest, ADamagedFileIsCorruptAtTheCheck) {
    const Bytes damaged = ReadFileBytes(SourceDir() + "/tests/data/damaged/inverted_block.HLZ");
    Handle handle;
    int code = tome_reader_open_bytes(damaged.data(), damaged.size(), &handle.reader);
    // The damage may be noticed at the open or only at the full check, and either is accepted. The
    // message is read from the same handle in both cases.
    if (code == TOME_OK) code = tome_reader_check(handle.reader);
    EXPECT_EQ(code, TOME_CORRUPT) << tome_error_name(code);
    EXPECT_STRNE(tome_reader_message(handle.reader), "");
}

TEST(CApiTest, VersionAndNames) {
    EXPECT_STREQ(tome_version(), LibraryVersion());
    EXPECT_STREQ(tome_version(), TOME_VERSION_STRING);
    EXPECT_EQ(tome_version_number(), static_cast<unsigned>(TOME_VERSION_NUMBER));
    EXPECT_STREQ(tome_error_name(TOME_OK), "ok");
    EXPECT_STREQ(tome_error_name(-1), "unknown code");
    // Walks the codes as one unbroken run of integers, so each value from TOME_OK to TOME_INTERNAL
    // needs a name of its own. A code added after TOME_INTERNAL would not be covered.
    for (int code = TOME_OK; code <= TOME_INTERNAL; ++code)
        EXPECT_STRNE(tome_error_name(code), "unknown code");

    void* out = nullptr;
    size_t size = 0;
    // The fourth argument sets the direction: 0 turns the two CP437 bytes C4 B3 into UTF-8, and 1
    // below turns them back. Each of the two line-drawing characters takes three bytes in UTF-8,
    // hence the length 6 there.
    ASSERT_EQ(tome_convert("\xC4\xB3", 2, TOME_ENCODING_CP437, 0, &out, &size), TOME_OK);
    EXPECT_EQ(std::string(static_cast<char*>(out), size), "\u2500\u2502");
    tome_free(out);
    ASSERT_EQ(tome_convert("\u2500\u2502", 6, TOME_ENCODING_AUTO, 1, &out, &size), TOME_OK);
    EXPECT_EQ(std::string(static_cast<char*>(out), size), "\xC4\xB3");
    tome_free(out);
}

}  // namespace
}  // namespace tome::test
