// The C interface over the C++ API: handles, fixed integer codes, and a
// guard around every call so that no exception crosses into C.
#include <tome/tome_c.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tome/text.h>
#include <tome/tome.h>

#include "api/c_status_codes.h"

// Lets a C program open a compressed help file, list, find and read its chapters, and pack, unpack
// or convert text. Arguments are checked first; the work then runs as a lambda inside Guarded,
// where FromStatus turns a C++ status into a code and a message. Calls on a reader leave the
// message in its handle, calls without one in a string of the calling thread. A handle comes from
// one of the open calls and ends with tome_reader_close, even when the open failed after creating
// it. Buffers made by HandOut end with tome_free.
struct tome_reader {
    tome::HelpReader reader;
    // Rewritten by each guarded call on this handle, without a lock, so two threads must not run
    // such calls on one handle at the same time.
    std::string message;
};

namespace {

// tome_convert checks its range and casts by these values, so a reordering on either side must
// fail the build instead of choosing another encoding.
static_assert(TOME_ENCODING_AUTO == static_cast<int>(tome::TextEncoding::Auto) &&
              TOME_ENCODING_CP437 == static_cast<int>(tome::TextEncoding::Cp437) &&
              TOME_ENCODING_LATIN1 == static_cast<int>(tome::TextEncoding::Latin1) &&
              TOME_ENCODING_UTF8 == static_cast<int>(tome::TextEncoding::Utf8));

// For calls that have no handle. One per thread, so that a failure on one thread does not
// overwrite the message another is about to read.
thread_local std::string lastMessage;

// The message of a status, in the words every program shows, naming the
// file as the caller gave it where the file itself could not be opened or
// read ("Cannot open PATH: why"; fileName is empty where the caller gave
// none). A status with no words of its own and no system error is the name
// of its code, in lower case as it always was here.
std::string MessageOf(const tome::Status& status, std::string_view fileName) {
    if (status.message.empty() && status.systemError <= 0) return tome::StatusName(status.code);
    return tome::StatusText(status, fileName);
}

// Runs a call, turning a status or an exception into a code and a message.
template <typename Call>
int Guarded(std::string* message, Call&& call) noexcept {
    // A null message selects the thread's own string. It is cleared before the call, so a success
    // leaves it empty and no older failure shows through.
    std::string& where = message != nullptr ? *message : lastMessage;
    try {
        where.clear();
        // The call writes its words here, and they are published only with a failing code.
        std::string why;
        const int code = call(why);
        // A code returned without words gets its name: TOME_BUFFER_TOO_SMALL from tome_reader_read
        // becomes "buffer too small".
        if (code != TOME_OK) where = why.empty() ? tome_error_name(code) : why;
        return code;
    } catch (const std::bad_alloc&) {
        // Storing even this short text may allocate and throw again; that second failure is
        // swallowed so that the code still gets out of this noexcept function.
        try {
            where = "Out of memory";
        } catch (...) {
        }
        return TOME_OUT_OF_MEMORY;
    } catch (...) {
        // No words are stored here, so after an unexpected exception the caller has the code
        // alone.
        return TOME_INTERNAL;
    }
}

// fileName: what the caller calls the file a failure can be about.
int FromStatus(const tome::Status& status, std::string& why, std::string_view fileName = {}) {
    // why is left alone on success, which lets callers chain several steps and return at the first
    // nonzero code.
    if (status.Ok()) return TOME_OK;
    why = MessageOf(status, fileName);
    return tome::CCodeOf(status.code);
}

// Any value that is not CRLF or STORED falls through to Lf, so callers must have passed
// ValidLineEnd first.
tome::LineEnd LineEndOf(int lineEnd) {
    return lineEnd == TOME_LINE_END_CRLF     ? tome::LineEnd::CrLf
           : lineEnd == TOME_LINE_END_STORED ? tome::LineEnd::Stored
                                             : tome::LineEnd::Lf;
}

bool ValidLineEnd(int lineEnd) {
    return lineEnd == TOME_LINE_END_LF || lineEnd == TOME_LINE_END_CRLF || lineEnd == TOME_LINE_END_STORED;
}

// Memory for the caller, released with tome_free.
int HandOut(const void* data, size_t size, void** out, size_t* outSize) {
    // malloc(0) may return null, which would look like a lack of memory. Asking for one byte gives
    // an empty result a real pointer that tome_free can release.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return TOME_OUT_OF_MEMORY;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) std::memcpy(memory, data, size);
    *out = memory;
    *outSize = size;
    return TOME_OK;
}

// name() gives what the messages of a failed open call the file; it is made
// inside the guard, where running out of memory is a code, not an escape.
template <typename Opener, typename Namer>
int OpenReader(tome_reader** reader, Opener&& open, Namer&& name) noexcept {
    if (reader == nullptr) return TOME_INVALID_ARGUMENT;
    *reader = new (std::nothrow) tome_reader;
    // Nothing can hold a message here: the caller sees a null handle and the code only.
    if (*reader == nullptr) return TOME_OUT_OF_MEMORY;
    tome_reader* handle = *reader;
    // When open fails the handle stays with the caller, since the message is inside it. The string
    // made by name() is a temporary that lives until this whole expression ends, long enough for
    // FromStatus to view it.
    return Guarded(&handle->message,
                   [&](std::string& why) { return FromStatus(open(handle->reader), why, name()); });
}

int CheckIndex(tome_reader* reader, size_t index, std::string& why) {
    // The index is unsigned, so this one comparison also refuses every index of a reader with no
    // chapters.
    if (index < reader->reader.Chapters().size()) return TOME_OK;
    why = "No chapter at index " + std::to_string(index);
    return TOME_NOT_FOUND;
}

}  // namespace

extern "C" {

const char* tome_version(void) {
    return tome::LibraryVersion();
}

unsigned tome_version_number(void) {
    // The number compiled into the library, which a program can compare with the macro in the
    // header it was built with.
    return TOME_VERSION_NUMBER;
}

// Returns string literals, which the caller must not free. C can pass any integer, so the default
// case answers for values outside the list.
const char* tome_error_name(int code) {
    switch (code) {
        case TOME_OK:
            return "ok";
        case TOME_OPEN_FAILED:
            return "open failed";
        case TOME_READ_FAILED:
            return "read failed";
        case TOME_WRITE_FAILED:
            return "write failed";
        case TOME_TOO_LARGE:
            return "too large";
        case TOME_NOT_HELP_FILE:
            return "not a compressed help file";
        case TOME_CORRUPT:
            return "corrupt file";
        case TOME_TRUNCATED:
            return "truncated file";
        case TOME_NOT_FOUND:
            return "not found";
        case TOME_AMBIGUOUS:
            return "ambiguous name";
        case TOME_BUFFER_TOO_SMALL:
            return "buffer too small";
        case TOME_STOPPED:
            return "stopped by the caller";
        case TOME_OUT_OF_MEMORY:
            return "out of memory";
        case TOME_INVALID_ARGUMENT:
            return "invalid argument";
        case TOME_INTERNAL:
            return "internal fault";
        default:
            return "unknown code";
    }
}

// The pointer is into this thread's string and holds only until its next call without a handle. A
// call refused for its arguments does not reach Guarded, so the earlier message is still there.
const char* tome_last_message(void) {
    return lastMessage.c_str();
}

int tome_reader_open(const char* path, tome_reader** reader) {
    // Refused before *reader is written, so the caller's pointer keeps its old value.
    if (path == nullptr) return TOME_INVALID_ARGUMENT;
    return OpenReader(
        reader, [&](tome::HelpReader& r) { return r.Open(path); }, [&] { return std::string(path); });
}

int tome_reader_open_fd(int fd, tome_reader** reader) {
    return OpenReader(
        reader, [&](tome::HelpReader& r) { return r.OpenDescriptor(fd); },
        [&] { return "descriptor " + std::to_string(fd); });
}

int tome_reader_open_bytes(const void* data, size_t size, tome_reader** reader) {
    if (data == nullptr && size > 0) return TOME_INVALID_ARGUMENT;
    return OpenReader(
        reader,
        [&](tome::HelpReader& r) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            // The vector is a copy, so the caller may release its buffer after the call. Null with
            // size 0 gives an empty range and leaves the verdict to OpenBytes.
            return r.OpenBytes(std::vector<uint8_t>(bytes, bytes + size));
        },
        [] { return std::string("memory"); });
}

void tome_reader_close(tome_reader* reader) {
    delete reader;
}

const char* tome_reader_message(const tome_reader* reader) {
    // Null is what a failed allocation in the open calls leaves behind, so it is answered with an
    // empty text. Otherwise the pointer is good until the next guarded call on the handle or its
    // close.
    return reader == nullptr ? "" : reader->message.c_str();
}

size_t tome_reader_chapter_count(const tome_reader* reader) {
    return reader == nullptr ? 0 : reader->reader.Chapters().size();
}

int tome_reader_chapter_info(tome_reader* reader, size_t index, tome_chapter_info* info) {
    if (reader == nullptr || info == nullptr) return TOME_INVALID_ARGUMENT;
    return Guarded(&reader->message, [&](std::string& why) {
        if (int code = CheckIndex(reader, index, why)) return code;
        const tome::Chapter& chapter = reader->reader.Chapters()[index];
        uint64_t lines = 0;
        // Counted before *info is touched, so a failure leaves the caller's structure as it was.
        if (int code = FromStatus(reader->reader.CountLines(chapter, lines), why)) return code;
        *info = tome_chapter_info{};
        info->number = chapter.number;
        // One byte less than the field is copied at most. The structure was zeroed just before, so
        // the name is terminated even when it is cut.
        std::memcpy(info->name, chapter.name.data(), std::min(chapter.name.size(), sizeof info->name - 1));
        info->lines = lines;
        info->size = chapter.byteSize;
        info->first_block = chapter.firstBlock;
        info->last_block = chapter.lastBlock;
        return TOME_OK;
    });
}

int tome_reader_find_number(tome_reader* reader, uint32_t number, size_t* index) {
    if (reader == nullptr || index == nullptr) return TOME_INVALID_ARGUMENT;
    // Number 12 becomes the query "#12"; the guard and the message are those of
    // tome_reader_find_name.
    return tome_reader_find_name(reader, ("#" + std::to_string(number)).c_str(), index);
}

int tome_reader_find_name(tome_reader* reader, const char* query, size_t* index) {
    if (reader == nullptr || query == nullptr || index == nullptr) return TOME_INVALID_ARGUMENT;
    return Guarded(&reader->message, [&](std::string& why) {
        tome::ChapterLookup lookup;
        if (int code = FromStatus(tome::FindChapterByName(reader->reader, query, lookup), why)) return code;
        // A lookup can succeed as a call and still find no single chapter. Candidates mean that
        // several names fit, none means that no name does; *index is not written in either case.
        if (!lookup.found) {
            why = tome::LookupMessage(query, lookup);
            return lookup.candidates.empty() ? TOME_NOT_FOUND : TOME_AMBIGUOUS;
        }
        *index = lookup.position;
        return TOME_OK;
    });
}

int tome_reader_read(tome_reader* reader, size_t index, int line_end, char* buffer, size_t capacity,
                     size_t* size) {
    if (reader == nullptr || size == nullptr || !ValidLineEnd(line_end) ||
        (buffer == nullptr && capacity > 0))
        return TOME_INVALID_ARGUMENT;
    return Guarded(&reader->message, [&](std::string& why) {
        if (int code = CheckIndex(reader, index, why)) return code;
        std::string text;
        const tome::Chapter& chapter = reader->reader.Chapters()[index];
        if (int code = FromStatus(
                tome::ReadChapterWithLineEnds(reader->reader, chapter, LineEndOf(line_end), text), why))
            return code;
        *size = text.size();
        // *size is already set, so a null buffer with capacity 0 asks for the length. A text of
        // 500 bytes with a capacity of 100 gives size 500, this code and an untouched buffer. No
        // terminating zero is added.
        if (text.size() > capacity) return TOME_BUFFER_TOO_SMALL;
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        return TOME_OK;
    });
}

int tome_reader_read_cb(tome_reader* reader, size_t index, int line_end, tome_piece_fn piece, void* context) {
    if (reader == nullptr || piece == nullptr || !ValidLineEnd(line_end)) return TOME_INVALID_ARGUMENT;
    return Guarded(&reader->message, [&](std::string& why) {
        if (int code = CheckIndex(reader, index, why)) return code;
        const tome::LineEnd lineEnd = LineEndOf(line_end);
        bool stopped = false;
        const tome::Chapter& chapter = reader->reader.Chapters()[index];
        tome::Status status = reader->reader.StreamChapter(chapter, [&](std::string_view stored) {
            // The converted piece lives only for this one callback, so the C side must copy what
            // it wants to keep.
            const std::string text = tome::ConvertLineEnds(stored, lineEnd);
            stopped = piece(context, text.data(), text.size()) != 0;
            return !stopped;
        });
        // A failure of the reader is told before a stop asked for by the callback.
        if (int code = FromStatus(status, why)) return code;
        return stopped ? TOME_STOPPED : TOME_OK;
    });
}

int tome_reader_check(tome_reader* reader) {
    if (reader == nullptr) return TOME_INVALID_ARGUMENT;
    return Guarded(&reader->message,
                   [&](std::string& why) { return FromStatus(reader->reader.Check(), why); });
}

int tome_pack(const void* text, size_t size, unsigned block_size, int flags, void** packed,
              size_t* packed_size) {
    if ((text == nullptr && size > 0) || packed == nullptr || packed_size == nullptr ||
        block_size > tome::MaxBlockSize)
        return TOME_INVALID_ARGUMENT;
    return Guarded(nullptr, [&](std::string& why) {
        tome::PackSettings settings;
        // The bound on block_size was checked above because this cast would turn 65537 into 1.
        // Zero selects the default size.
        settings.blockSize = static_cast<uint16_t>(block_size == 0 ? tome::DefaultBlockSize : block_size);
        settings.best = (flags & TOME_PACK_BEST) != 0;
        // With both text flags set, TOME_PACK_UNIX_TEXT wins; with neither, the line ends are
        // taken as stored.
        const tome::TextLineEnds ends = (flags & TOME_PACK_UNIX_TEXT) != 0   ? tome::TextLineEnds::LineFeed
                                        : (flags & TOME_PACK_AUTO_TEXT) != 0 ? tome::TextLineEnds::Auto
                                                                             : tome::TextLineEnds::Stored;
        std::vector<uint8_t> bytes;
        const std::string_view input(static_cast<const char*>(text), size);
        if (int code = FromStatus(tome::PackTextWithLineEnds(input, ends, bytes, settings), why)) return code;
        return HandOut(bytes.data(), bytes.size(), packed, packed_size);
    });
}

int tome_pack_fd(int in_fd, int out_fd, unsigned block_size, int flags) {
    if (block_size > tome::MaxBlockSize || (flags & (TOME_PACK_UNIX_TEXT | TOME_PACK_AUTO_TEXT)) != 0)
        return TOME_INVALID_ARGUMENT;  // the descriptor form packs the bytes as they are
    return Guarded(nullptr, [&](std::string& why) {
        tome::PackSettings settings;
        settings.blockSize = static_cast<uint16_t>(block_size == 0 ? tome::DefaultBlockSize : block_size);
        settings.best = (flags & TOME_PACK_BEST) != 0;
        return FromStatus(tome::PackText(in_fd, out_fd, settings), why);
    });
}

int tome_unpack(const void* packed, size_t size, void** text, size_t* text_size) {
    if ((packed == nullptr && size > 0) || text == nullptr || text_size == nullptr)
        return TOME_INVALID_ARGUMENT;
    return Guarded(nullptr, [&](std::string& why) {
        const auto* bytes = static_cast<const uint8_t*>(packed);
        std::string out;
        // UnpackText turns its own lack of memory into a status; the copy of the input is made
        // outside it and relies on the guard.
        if (int code = FromStatus(tome::UnpackText(std::vector<uint8_t>(bytes, bytes + size), out, {}), why))
            return code;
        return HandOut(out.data(), out.size(), text, text_size);
    });
}

int tome_unpack_fd(int in_fd, int out_fd) {
    return Guarded(nullptr,
                   [&](std::string& why) { return FromStatus(tome::UnpackText(in_fd, out_fd, {}), why); });
}

int tome_convert(const void* text, size_t size, int encoding, int from_utf8, void** out, size_t* out_size) {
    if ((text == nullptr && size > 0) || out == nullptr || out_size == nullptr ||
        encoding < TOME_ENCODING_AUTO || encoding > TOME_ENCODING_UTF8)
        return TOME_INVALID_ARGUMENT;
    // Conversion has no failing status: what cannot be converted is replaced, so HandOut is the
    // only source of a code here.
    return Guarded(nullptr, [&](std::string&) {
        const auto chosen = static_cast<tome::TextEncoding>(encoding);  // the same order
        const std::string_view input(static_cast<const char*>(text), size);
        const std::string converted =
            from_utf8 != 0 ? tome::EncodeFromUtf8(input, chosen) : tome::DecodeToUtf8(input, chosen);
        return HandOut(converted.data(), converted.size(), out, out_size);
    });
}

void tome_free(void* memory) {
    // Matches the malloc in HandOut, so only buffers from there belong here, not reader handles.
    // Null is allowed.
    std::free(memory);
}

}  // extern "C"
