// Line ends between the stored text (a carriage return after each line) and
// the caller's choice, the stored lines themselves, and a Unix text (line
// feeds alone) made ready for the packer, which reads CR LF or CR alone.
#include <algorithm>
#include <new>

#include <tome/text.h>

namespace tome {

namespace {

// Converts between text whose lines end in a carriage return and text with CR LF or line feeds,
// and carries those conversions into reading and packing. The Append functions do the work into a
// caller's string, and the functions that return a string reserve room and call them.
// SplitStoredLines returns views into its argument, which must outlive them. The calls that return
// a Status turn a failed allocation of their own into OutOfMemory.
Status NoMemory() {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, 0, "Out of memory");
}

}  // namespace

void AppendWithLineEnds(std::string_view stored, LineEnd lineEnd, std::string& out) {
    if (lineEnd == LineEnd::Stored) {
        out.append(stored);
        return;
    }
    const std::string_view end = lineEnd == LineEnd::CrLf ? "\r\n" : "\n";
    for (size_t at = 0; at < stored.size();) {
        const size_t cr = stored.find('\r', at);
        if (cr == std::string_view::npos) {
            // A rest without a carriage return is copied as it is and gets no line end: "a\rb"
            // becomes "a\r\nb" for CrLf.
            out.append(stored.substr(at));
            break;
        }
        out.append(stored.substr(at, cr - at)).append(end);
        at = cr + 1;
    }
}

std::string ConvertLineEnds(std::string_view stored, LineEnd lineEnd) {
    std::string text;
    // CrLf adds one byte for each carriage return, while a line feed replaces it one for one, so
    // the reserved size is exact.
    text.reserve(stored.size() + (lineEnd == LineEnd::CrLf
                                      ? static_cast<size_t>(std::count(stored.begin(), stored.end(), '\r'))
                                      : 0));
    AppendWithLineEnds(stored, lineEnd, text);
    return text;
}

std::vector<std::string_view> SplitStoredLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // For a last line without a carriage return this goes one past the size, and the loop
        // ends. "a\r\rb\r" gives "a", "" and "b", with no empty line after the final carriage
        // return.
        start = end + 1;
    }
    return lines;
}

size_t UnpackedToLineFeeds(char* data, size_t count) {
    // Carriage returns are removed in place, lone ones too, so "a\rb" becomes "ab". Only the
    // returned count of bytes is meaningful afterwards.
    return static_cast<size_t>(std::remove(data, data + count, '\r') - data);
}

Status ReadChapterWithLineEnds(HelpReader& reader, const Chapter& chapter, LineEnd lineEnd,
                               std::string& text) {
    try {
        std::string stored;
        if (Status status = reader.ReadChapter(chapter, stored); !status.Ok()) return status;
        text = lineEnd == LineEnd::Stored ? std::move(stored) : ConvertLineEnds(stored, lineEnd);
        return {};
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

bool HasUnixLineEnds(std::string_view text) {
    return text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos;
}

void AppendWithCarriageReturns(std::string_view piece, bool& afterCarriageReturn, std::string& out) {
    for (char c : piece) {
        // The flag lives with the caller, so a pair split over two pieces stays one line end:
        // "a\r" then "\nb" gets no second carriage return. It must start as false for a new text.
        if (c == '\n' && !afterCarriageReturn) out.push_back('\r');
        out.push_back(c);
        afterCarriageReturn = c == '\r';
    }
}

std::string WithCarriageReturns(std::string_view text) {
    std::string out;
    out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    bool afterCarriageReturn = false;
    AppendWithCarriageReturns(text, afterCarriageReturn, out);
    return out;
}

Status PackTextWithLineEnds(std::string_view text, TextLineEnds lineEnds, std::vector<uint8_t>& packed,
                            const PackSettings& settings) {
    // Auto converts only a text with no carriage return at all; LineFeed also takes a mixed text,
    // whose CR LF pairs stay as they are.
    const bool lineFeeds =
        lineEnds == TextLineEnds::LineFeed || (lineEnds == TextLineEnds::Auto && HasUnixLineEnds(text));
    if (!lineFeeds) return PackText(text, packed, settings);
    try {
        return PackText(WithCarriageReturns(text), packed, settings);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

Status FirstTextLine(HelpReader& reader, const Chapter& chapter, uint64_t& first) {
    first = 1;
    if (Status status = reader.ReadIndex(); !status.Ok()) return status;
    for (const Chapter& before : reader.Chapters()) {
        if (before.number >= chapter.number) break;
        uint64_t lines = 0;
        if (Status status = reader.CountLines(before, lines); !status.Ok()) return status;
        first += lines;
    }
    return {};
}

}  // namespace tome
