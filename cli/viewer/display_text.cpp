// Display form and wrapping. The display form is made once per chapter, so
// that layout, search and drawing all count columns the same simple way:
// one entry per character, each 0, 1 or 2 columns wide.
#include "cli/viewer/display_text.h"

#include <algorithm>
#include <cwchar>

namespace tome::viewer {

namespace {

// What stands for a character that the locale cannot show.
wchar_t Unprintable() {
    static const wchar_t stand = wcwidth(0xFFFD) == 1 ? 0xFFFD : L'?';
    return stand;
}

}  // namespace

size_t DisplayText::Bytes() const {
    size_t bytes = sizeof *this + error.size();
    for (const std::wstring& line : lines)
        bytes += sizeof line + line.capacity() * sizeof(wchar_t);
    return bytes + lineStarts.capacity() * sizeof(uint64_t);
}

int CellWidth(wchar_t c) {
    if (c < 0x7F) return c >= 0x20 ? 1 : 0;
    const int width = wcwidth(c);
    return width < 0 ? 1 : width;
}

int TextWidth(std::wstring_view text) {
    int width = 0;
    for (wchar_t c : text)
        width += CellWidth(c);
    return width;
}

// Code page 437 gives the bytes below 32 (and DEL) glyphs of their own,
// which DOS help texts use as pictures (arrows, bullets, card suits). The
// ones a text uses as control characters keep caret notation: the tab, the
// line feed, the form feed, the carriage return and ESC, and NUL (a blank).
constexpr wchar_t DosGlyphs[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0,      0,
    0x2642, 0,      0,      0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0,      0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr wchar_t DosDelete = 0x2302;

std::wstring DisplayLine(std::wstring_view decoded, bool dosGlyphs) {
    std::wstring line;
    line.reserve(decoded.size());
    int column = 0;
    for (wchar_t c : decoded) {
        if (dosGlyphs && ((c >= 0 && c < 0x20 && DosGlyphs[c] != 0) || c == 0x7F))
            c = c == 0x7F ? DosDelete : DosGlyphs[c];
        if (c == L'\t') {
            const int blanks = TabWidth - column % TabWidth;
            line.append(static_cast<size_t>(blanks), L' ');
            column += blanks;
        } else if (c < 0x20 || c == 0x7F) {
            line.push_back(L'^');
            line.push_back(static_cast<wchar_t>(c ^ 0x40));
            column += 2;
        } else if (c >= 0x80 && c < 0xA0) {
            line.push_back(Unprintable());
            column += 1;
        } else if (c < 0x7F) {
            line.push_back(c);
            column += 1;
        } else {
            const int width = wcwidth(c);
            // A combining mark at the start has nothing to combine with.
            const bool usable = width > 0 || (width == 0 && !line.empty());
            line.push_back(usable ? c : Unprintable());
            column += usable ? width : 1;
        }
    }
    return line;
}

DisplayText MakeDisplayText(std::string_view stored, Encoding encoding, bool headingFirst) {
    return MakeDisplayWindow(stored, ResolveTextEncoding(encoding, stored), headingFirst, 0, stored.size());
}

// The carriage return is the same byte in every encoding here and no
// multi-byte sequence holds it, so the lines of the decoded text and of the
// stored bytes are the same lines: the byte offsets come from the bytes.
DisplayText MakeDisplayWindow(std::string_view stored, Encoding resolved, bool headingFirst,
                              uint64_t startByte, uint64_t chapterBytes) {
    DisplayText text;
    text.encoding = resolved;
    text.startByte = startByte;
    text.endByte = startByte + stored.size();
    text.chapterBytes = chapterBytes;
    text.firstLine = startByte == 0 ? 0 : DisplayText::UnknownLine;
    const std::wstring decoded = DecodeText(stored, text.encoding);
    std::wstring_view rest = decoded;
    uint64_t byte = startByte;
    while (!rest.empty()) {
        const size_t end = rest.find(L'\r');
        std::wstring_view line = rest.substr(0, end);
        if (text.lines.empty() && startByte == 0 && headingFirst && !line.empty() && line.front() == L'\f') {
            line.remove_prefix(1);
            text.heading = true;
        }
        text.lines.push_back(DisplayLine(line, resolved == Encoding::Cp437));
        text.lineStarts.push_back(byte);
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
        const size_t cr = stored.find('\r', static_cast<size_t>(byte - startByte));
        byte = cr == std::string_view::npos ? text.endByte : startByte + cr + 1;
    }
    return text;
}

uint32_t DisplayText::LineAt(uint64_t byte) const {
    auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), byte);
    if (after == lineStarts.begin()) return 0;
    return static_cast<uint32_t>(after - lineStarts.begin() - 1);
}

// Rows are cut greedily: a row takes characters while they fit and ends
// after the last blank it holds, so words stay whole; a word wider than the
// row is cut at the width. A blank that does not fit hangs past the edge
// (it is not drawn) rather than starting the next row.
std::vector<Row> WrapLines(const std::vector<std::wstring>& lines, int width) {
    width = std::max(width, 1);
    std::vector<Row> rows;
    rows.reserve(lines.size());
    for (uint32_t l = 0; l < lines.size(); ++l) {
        const std::wstring& line = lines[l];
        const uint32_t size = static_cast<uint32_t>(line.size());
        uint32_t begin = 0, lastBreak = 0;
        int column = 0;
        uint32_t i = 0;
        while (i < size) {
            const int w = CellWidth(line[i]);
            if (column + w > width && i > begin) {
                if (line[i] == L' ') {
                    rows.push_back({l, begin, i + 1});
                    begin = lastBreak = i + 1;
                    column = 0;
                    ++i;
                    continue;
                }
                const uint32_t end = lastBreak > begin ? lastBreak : i;
                rows.push_back({l, begin, end});
                begin = lastBreak = end;
                column = TextWidth(std::wstring_view(line).substr(begin, i - begin));
                continue;
            }
            column += w;
            if (line[i] == L' ') lastBreak = i + 1;
            ++i;
        }
        if (begin < size || size == 0) rows.push_back({l, begin, size});
    }
    return rows;
}

size_t RowOf(const std::vector<Row>& rows, uint32_t line, uint32_t offset) {
    auto after =
        std::upper_bound(rows.begin(), rows.end(), std::pair(line, offset), [](auto key, const Row& row) {
            return key.first < row.line || (key.first == row.line && key.second < row.begin);
        });
    if (after == rows.begin()) return 0;
    return static_cast<size_t>(after - rows.begin()) - 1;
}

}  // namespace tome::viewer
