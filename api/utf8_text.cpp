// Code page 437 and Latin-1 to UTF-8 and back, by table: the library's core
// uses the C++ standard library only. Latin-1 is the first 256 code points;
// code page 437 keeps ASCII in its lower half and has the table below in its
// upper half (accented letters, box drawing, Greek and mathematical signs).
#include <algorithm>
#include <array>
#include <cstdint>

#include <tome/text.h>

namespace tome {

namespace {

// The characters of code page 437's bytes 0x80..0xFF, in byte order.
constexpr std::array<char16_t, 128> Cp437Upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char32_t Replacement = 0xFFFD;

// The code point of the valid UTF-8 sequence at the start of bytes and its
// length; length 0 when the sequence is not valid (overlong forms, surrogates
// and code points past U+10FFFF included).
struct Decoded {
    char32_t code = 0;
    size_t length = 0;
};

Decoded DecodeOne(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {lead, 1};
    size_t length = 0;
    char32_t low = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) return {};
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return {};
        code = code << 6 | (at(i) & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

// The byte of code page 437 for a code point, or -1.
int Cp437Byte(char32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    const auto found = std::find(Cp437Upper.begin(), Cp437Upper.end(), static_cast<char16_t>(code));
    if (code > 0xFFFF || found == Cp437Upper.end()) return -1;
    return 0x80 + static_cast<int>(found - Cp437Upper.begin());
}

// The UTF-8 form of each byte 0x80..0xFF of a code page.
struct UpperUtf8 {
    char bytes[3];
    uint8_t length;
};

const std::array<UpperUtf8, 128>& UpperTable(bool cp437) {
    static const auto make = [](bool page437) {
        std::array<UpperUtf8, 128> table{};
        for (size_t i = 0; i < table.size(); ++i) {
            std::string utf8;
            AppendUtf8(utf8, page437 ? Cp437Upper[i] : static_cast<char32_t>(0x80 + i));
            utf8.copy(table[i].bytes, utf8.size());
            table[i].length = static_cast<uint8_t>(utf8.size());
        }
        return table;
    };
    static const std::array<UpperUtf8, 128> cp437Table = make(true), latin1Table = make(false);
    return cp437 ? cp437Table : latin1Table;
}

// The code point of each byte of a code page.
const std::array<char32_t, 256>& CodePointTable(bool cp437) {
    static const auto make = [](bool page437) {
        std::array<char32_t, 256> table{};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = i < 0x80 || !page437 ? static_cast<char32_t>(i) : Cp437Upper[i - 0x80];
        return table;
    };
    static const std::array<char32_t, 256> cp437Table = make(true), latin1Table = make(false);
    return cp437 ? cp437Table : latin1Table;
}

std::string CleanUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded one = DecodeOne(bytes);
        if (one.length == 0) {
            AppendUtf8(out, Replacement);
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, one.length));
            bytes.remove_prefix(one.length);
        }
    }
    return out;
}

// Bytes at the end of a name that begin a UTF-8 character without finishing
// it: the name was cut inside that character.
size_t CutCharacterBytes(std::string_view name) {
    for (size_t back = 1; back <= 3 && back <= name.size(); ++back) {
        const auto byte = static_cast<unsigned char>(name[name.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = Replacement;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool ParseTextEncoding(std::string_view name, TextEncoding& encoding) {
    std::string folded;
    for (char c : name)
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (folded == "auto") {
        encoding = TextEncoding::Auto;
    } else if (folded == "cp437" || folded == "ibm437" || folded == "437") {
        encoding = TextEncoding::Cp437;
    } else if (folded == "latin1" || folded == "latin-1" || folded == "iso-8859-1" || folded == "iso8859-1") {
        encoding = TextEncoding::Latin1;
    } else if (folded == "utf-8" || folded == "utf8") {
        encoding = TextEncoding::Utf8;
    } else {
        return false;
    }
    return true;
}

const char* TextEncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Auto:
            return "auto";
        case TextEncoding::Cp437:
            return "cp437";
        case TextEncoding::Latin1:
            return "latin1";
        case TextEncoding::Utf8:
            return "utf-8";
    }
    return "auto";
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // Runs of ASCII are the common case; step over them eight at a time.
        while (bytes.size() >= 8) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
            if (word & 0x8080808080808080ULL) break;
            bytes.remove_prefix(8);
        }
        if (bytes.empty()) break;
        const size_t length = DecodeOne(bytes).length;
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

TextEncoding ResolveTextEncoding(TextEncoding chosen, std::string_view bytes) {
    if (chosen != TextEncoding::Auto) return chosen;
    return IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Cp437;
}

std::string DecodeToUtf8(std::string_view bytes, TextEncoding encoding) {
    encoding = ResolveTextEncoding(encoding, bytes);
    if (encoding == TextEncoding::Utf8) return CleanUtf8(bytes);
    // Runs of ASCII go over whole; each upper byte takes its two or three
    // bytes of UTF-8 from a table made once.
    const std::array<UpperUtf8, 128>& upper =
        encoding == TextEncoding::Latin1 ? UpperTable(false) : UpperTable(true);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t at = 0; at < bytes.size();) {
        size_t run = at;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        out.append(bytes.substr(at, run - at));
        for (at = run; at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x80; ++at) {
            const UpperUtf8& character = upper[static_cast<unsigned char>(bytes[at]) - 0x80];
            out.append(character.bytes, character.length);
        }
    }
    return out;
}

std::u32string DecodeToUtf32(std::string_view bytes, TextEncoding encoding) {
    encoding = ResolveTextEncoding(encoding, bytes);
    // Each byte gives at most one code point: the result is written in place
    // and cut to its length at the end.
    std::u32string out(bytes.size(), U'\0');
    char32_t* to = out.data();
    if (encoding != TextEncoding::Utf8) {
        const std::array<char32_t, 256>& table = CodePointTable(encoding == TextEncoding::Cp437);
        for (char c : bytes)
            *to++ = table[static_cast<unsigned char>(c)];
        return out;
    }
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        if (byte < 0x80) {
            *to++ = byte;
            bytes.remove_prefix(1);
            continue;
        }
        const Decoded one = DecodeOne(bytes);
        *to++ = one.length == 0 ? Replacement : one.code;
        bytes.remove_prefix(one.length == 0 ? 1 : one.length);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

std::string EncodeFromUtf8(std::string_view utf8, TextEncoding encoding, size_t* replaced) {
    size_t count = 0;
    std::string out;
    if (encoding == TextEncoding::Utf8) {
        out = CleanUtf8(utf8);
    } else {
        out.reserve(utf8.size());
        while (!utf8.empty()) {
            const Decoded one = DecodeOne(utf8);
            utf8.remove_prefix(one.length == 0 ? 1 : one.length);
            int byte = -1;
            if (one.length != 0) {
                byte = encoding == TextEncoding::Latin1 ? (one.code < 0x100 ? static_cast<int>(one.code) : -1)
                                                        : Cp437Byte(one.code);
            }
            if (byte < 0) ++count;
            out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
        }
    }
    if (replaced != nullptr) *replaced = count;
    return out;
}

StoredName SplitStoredName(std::string_view stored, TextEncoding chosen) {
    if (chosen == TextEncoding::Auto && stored.size() == ChapterNameMax && !IsValidUtf8(stored)) {
        const size_t cut = CutCharacterBytes(stored);
        const std::string_view front = stored.substr(0, stored.size() - cut);
        if (cut > 0 && IsValidUtf8(front)) return {front, TextEncoding::Utf8, stored.substr(front.size())};
    }
    return {stored, chosen, {}};
}

std::string ChapterNameToUtf8(std::string_view stored, TextEncoding encoding) {
    const StoredName name = SplitStoredName(stored, encoding);
    std::string out = DecodeToUtf8(name.front, name.encoding);
    for (size_t i = 0; i < name.rest.size(); ++i)
        AppendUtf8(out, Replacement);
    return out;
}

}  // namespace tome
