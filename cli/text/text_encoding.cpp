// A text is read by the library (to UTF-8, or to code points for wide
// characters); for a terminal whose character set is not UTF-8 the UTF-8
// then goes through iconv. A text in plain ASCII is the same in every
// encoding here and skips both; iconv converters are kept per thread and per
// character set, since opening one costs more than converting a line.
#include "cli/text/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

namespace tome::viewer {

namespace {

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8Codeset(const std::string& codeset) {
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "utf8";
}

// Bytes of the character that a lead byte of valid UTF-8 begins.
size_t CharacterLength(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// One iconv descriptor from UTF-8; closed with the object.
class Converter {
  public:
    explicit Converter(const std::string& to) : handle(iconv_open(to.c_str(), "UTF-8")) {}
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

Converter& ConverterTo(const std::string& to) {
    thread_local std::map<std::string, std::unique_ptr<Converter>> converters;
    std::unique_ptr<Converter>& slot = converters[to];
    if (!slot) slot = std::make_unique<Converter>(to);
    iconv(slot->Handle(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return *slot;
}

// Converts valid UTF-8 with one descriptor into out. Where a
// character has no counterpart, onBad appends a stand-in and the character
// is skipped. false when no converter exists.
template <typename OnBad>
bool RunIconv(Converter& converter, std::string_view utf8, std::string& out, OnBad onBad) {
    if (!converter.Usable()) return false;
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    size_t used = out.size();
    out.resize(used + utf8.size() * 4 + 16);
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
        const size_t skip = std::min(inLeft, CharacterLength(static_cast<unsigned char>(*in)));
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

Encoding EncodingOrAuto(std::string_view name) {
    Encoding encoding = Encoding::Auto;
    return ParseTextEncoding(name, encoding) ? encoding : Encoding::Auto;
}

std::wstring DecodeText(std::string_view bytes, Encoding encoding) {
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide characters are UTF-32 here");
    if (IsAscii(bytes)) return std::wstring(bytes.begin(), bytes.end());
    const std::u32string points = DecodeToUtf32(bytes, encoding);
    return std::wstring(points.begin(), points.end());
}

std::string Utf8FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::string LocaleCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
}

std::string ConvertText(std::string_view bytes, Encoding encoding, const std::string& codeset) {
    if (IsAscii(bytes)) return std::string(bytes);
    const bool toUtf8 = IsUtf8Codeset(codeset);
    const Encoding from = ResolveTextEncoding(encoding, bytes);
    if (from == Encoding::Utf8 && toUtf8 && IsValidUtf8(bytes)) return std::string(bytes);
    std::string utf8 = DecodeToUtf8(bytes, from);
    if (toUtf8) return utf8;
    std::string out;
    // What the library could not read is U+FFFD; like a character the
    // character set lacks, it becomes '?'.
    const bool converted =
        RunIconv(ConverterTo(codeset + "//TRANSLIT"), utf8, out, [](std::string& text) { text += '?'; });
    if (!converted) return std::string(bytes);
    return out;
}

}  // namespace tome::viewer
