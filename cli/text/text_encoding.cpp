// Encoding names, UTF-8 validation and conversion through iconv. A text in
// plain ASCII is the same in every encoding here and skips iconv; every
// other text goes through a converter kept per thread and per pair of
// character sets, since opening one costs more than converting a line.
#include "cli/text/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include <tome/text.h>

namespace tome::viewer {

namespace {

constexpr wchar_t Replacement = 0xFFFD;

const char* IconvName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Latin1:
            return "ISO-8859-1";
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Auto:
        case Encoding::Cp437:
            break;
    }
    return "IBM437";
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the valid UTF-8 sequence at the start of bytes, or 0.
size_t Utf8SequenceLength(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t low = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are invalid.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// One iconv descriptor; closed with the object.
class Converter {
  public:
    Converter(const std::string& to, const std::string& from)
        : handle(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (Usable()) iconv_close(handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Usable() const { return handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return handle; }

  private:
    iconv_t handle;
};

Converter& ConverterFor(const std::string& to, const std::string& from) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> converters;
    std::unique_ptr<Converter>& slot = converters[{to, from}];
    if (!slot) slot = std::make_unique<Converter>(to, from);
    iconv(slot->Handle(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return *slot;
}

// Converts bytes with one descriptor into out, a byte buffer. Where the input
// holds a sequence that cannot be converted, onBad appends a stand-in and
// the sequence's bytes are skipped. false when no converter exists.
template <typename OnBad>
bool RunIconv(Converter& converter, std::string_view bytes, Encoding from, std::string& out, OnBad onBad) {
    if (!converter.Usable()) return false;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t used = out.size();
    out.resize(used + bytes.size() * 4 + 16);
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t result = iconv(converter.Handle(), &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: skip one character (one byte, or the whole
        // sequence when a valid UTF-8 character has no counterpart).
        size_t skip = 1;
        if (from == Encoding::Utf8) skip = std::max<size_t>(1, Utf8SequenceLength({in, inLeft}));
        out.resize(used);
        onBad(out);
        used = out.size();
        out.resize(used + inLeft * 4 + 16);
        in += skip;
        inLeft -= skip;
        iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return true;
}

}  // namespace

// The names and the UTF-8 rule are the library's, so that tome and the
// library's callers take the same encodings by the same names.
static_assert(static_cast<int>(Encoding::Auto) == static_cast<int>(TextEncoding::Auto) &&
              static_cast<int>(Encoding::Cp437) == static_cast<int>(TextEncoding::Cp437) &&
              static_cast<int>(Encoding::Latin1) == static_cast<int>(TextEncoding::Latin1) &&
              static_cast<int>(Encoding::Utf8) == static_cast<int>(TextEncoding::Utf8));

std::optional<Encoding> ParseEncoding(std::string_view name) {
    TextEncoding encoding;
    if (!ParseTextEncoding(name, encoding)) return std::nullopt;
    return static_cast<Encoding>(encoding);
}

const char* EncodingName(Encoding encoding) {
    return TextEncodingName(static_cast<TextEncoding>(encoding));
}

bool IsValidUtf8(std::string_view bytes) {
    return tome::IsValidUtf8(bytes);
}

Encoding ResolveEncoding(Encoding chosen, std::string_view bytes) {
    if (chosen != Encoding::Auto) return chosen;
    return IsValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Cp437;
}

std::wstring DecodeText(std::string_view bytes, Encoding encoding) {
    std::wstring text;
    if (IsAscii(bytes)) {
        text.assign(bytes.begin(), bytes.end());
        return text;
    }
    const Encoding from = ResolveEncoding(encoding, bytes);
    std::string wide;
    const bool converted =
        RunIconv(ConverterFor("WCHAR_T", IconvName(from)), bytes, from, wide, [](std::string& out) {
            const wchar_t stand = Replacement;
            out.append(reinterpret_cast<const char*>(&stand), sizeof stand);
        });
    if (!converted) {
        // No converter in this C library: keep ASCII, mark the rest.
        for (char c : bytes)
            text.push_back(static_cast<unsigned char>(c) < 0x80 ? c : Replacement);
        return text;
    }
    text.resize(wide.size() / sizeof(wchar_t));
    std::copy(wide.data(), wide.data() + text.size() * sizeof(wchar_t), reinterpret_cast<char*>(text.data()));
    return text;
}

std::string LocaleCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
}

std::string ConvertText(std::string_view bytes, Encoding encoding, const std::string& codeset) {
    if (IsAscii(bytes)) return std::string(bytes);
    const Encoding from = ResolveEncoding(encoding, bytes);
    const bool toUtf8 = codeset == "UTF-8" || codeset == "utf-8" || codeset == "utf8";
    if (from == Encoding::Utf8 && toUtf8 && IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    const bool converted = RunIconv(ConverterFor(codeset + "//TRANSLIT", IconvName(from)), bytes, from, out,
                                    [&](std::string& text) { text += toUtf8 ? "\xEF\xBF\xBD" : "?"; });
    if (!converted) return std::string(bytes);
    return out;
}

}  // namespace tome::viewer
