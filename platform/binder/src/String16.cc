// UTF-8 and UTF-16 conversions. The strict forms back the parcel's UTF-8 calls, where
// malformed text from a peer is refused; the lenient constructors replace it. Each is written
// once for both directions: the input's code unit picks the decoder, the output's the encoder.

#include <utils/String16.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace android::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one code point and returns the end of what it wrote.
char16_t* put(char32_t c, char16_t* out) {
    if (c < 0x10000) {
        *out++ = static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return out;
}

char* put(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Code units of `Out` that one code point takes.
template <typename Out>
constexpr size_t unitsOf(char32_t c) {
    if constexpr (sizeof(Out) == 2) return c < 0x10000 ? 1 : 2;
    else return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

template <typename Out>
void append(char32_t c, std::basic_string<Out>* out) {
    Out units[4];
    out->append(units, put(c, units));
}

// One code point from `in` at `*pos`; false for a malformed sequence (overlong forms,
// surrogates and values above U+10FFFF included, as UTF-8 forbids them).
bool decode(std::string_view in, size_t* pos, char32_t* out) {
    const auto b0 = static_cast<unsigned char>(in[*pos]);
    int extra;
    char32_t c, min;
    if (b0 < 0x80) { extra = 0; c = b0; min = 0; }
    else if ((b0 & 0xE0) == 0xC0) { extra = 1; c = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; c = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; c = b0 & 0x07; min = 0x10000; }
    else return false;
    if (in.size() - *pos - 1 < static_cast<size_t>(extra)) return false;
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(in[*pos + i]);
        if ((b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *pos += 1 + extra;
    *out = c;
    return true;
}

bool decode(std::u16string_view in, size_t* pos, char32_t* out) {
    const char16_t u = in[*pos];
    if (u < 0xD800 || u > 0xDFFF) {
        *out = u;
        *pos += 1;
        return true;
    }
    if (u > 0xDBFF || *pos + 1 >= in.size()) return false;
    const char16_t low = in[*pos + 1];
    if (low < 0xDC00 || low > 0xDFFF) return false;
    *out = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    *pos += 2;
    return true;
}

// Text is mostly ASCII, which converts unit for unit without decoding. It is recognised and
// converted a machine word at a time: 8 UTF-8 bytes or 4 UTF-16 units.
template <typename Char>
constexpr uint64_t kNotAscii = sizeof(Char) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;

template <typename Char>
constexpr size_t kWordUnits = sizeof(uint64_t) / sizeof(Char);

template <typename Char>
uint64_t loadWord(const Char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The length of the leading ASCII run.
template <typename Char>
size_t asciiRun(std::basic_string_view<Char> in) {
    size_t n = 0;
    while (n + kWordUnits<Char> <= in.size() && (loadWord(in.data() + n) & kNotAscii<Char>) == 0)
        n += kWordUnits<Char>;
    while (n < in.size() && static_cast<std::make_unsigned_t<Char>>(in[n]) < 0x80) ++n;
    return n;
}

// A word of ASCII in the other form: eight bytes as eight UTF-16 units, four units as four
// bytes (the units of a word in memory order: the host is little-endian).
static_assert(std::endian::native == std::endian::little);

void copyAscii(uint64_t bytes, char16_t* out) {
    auto spread = [](uint64_t x) {
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    };
    const uint64_t lo = spread(bytes & 0xFFFFFFFFull), hi = spread(bytes >> 32);
    std::memcpy(out, &lo, sizeof lo);
    std::memcpy(out + 4, &hi, sizeof hi);
}

void copyAscii(uint64_t units, char* out) {
    const uint64_t x = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
    const auto bytes = static_cast<uint32_t>(x | (x >> 16));
    std::memcpy(out, &bytes, sizeof bytes);
}

template <typename Out, typename In>
bool convertedLength(std::basic_string_view<In> in, size_t* length) {
    size_t pos = asciiRun(in);
    size_t n = pos;
    while (pos < in.size()) {
        char32_t c;
        if (!decode(in, &pos, &c)) return false;
        n += unitsOf<Out>(c);
    }
    *length = n;
    return true;
}

// Converts input that convertedLength accepted.
template <typename In, typename Out>
void convertValid(std::basic_string_view<In> in, Out* out) {
    size_t pos = 0;
    while (pos < in.size()) {
        if (in.size() - pos >= kWordUnits<In>) {
            const uint64_t w = loadWord(in.data() + pos);
            if ((w & kNotAscii<In>) == 0) {
                copyAscii(w, out);
                out += kWordUnits<In>;
                pos += kWordUnits<In>;
                continue;
            }
        }
        char32_t c = 0;
        decode(in, &pos, &c);
        out = put(c, out);
    }
}

template <typename In, typename Out>
bool convert(std::basic_string_view<In> in, std::basic_string<Out>* out) {
    size_t length;
    out->clear();
    if (!convertedLength<Out>(in, &length)) return false;
    out->resize(length);
    convertValid(in, out->data());
    return true;
}

// Malformed input becomes U+FFFD, one per unit that starts no valid sequence.
template <typename In, typename Out>
void convertLenient(std::basic_string_view<In> in, std::basic_string<Out>* out) {
    out->reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (decode(in, &pos, &c)) {
            append(c, out);
        } else {
            append(kReplacement, out);
            ++pos;
        }
    }
}

}  // namespace

bool utf16Length(std::string_view utf8, size_t* units) { return convertedLength<char16_t>(utf8, units); }
bool utf8Length(std::u16string_view utf16, size_t* bytes) { return convertedLength<char>(utf16, bytes); }
void utf8ToUtf16(std::string_view utf8, char16_t* out) { convertValid(utf8, out); }
void utf16ToUtf8(std::u16string_view utf16, char* out) { convertValid(utf16, out); }
bool utf8ToUtf16(std::string_view in, std::u16string* out) { return convert(in, out); }
bool utf16ToUtf8(std::u16string_view in, std::string* out) { return convert(in, out); }

}  // namespace android::unicode

namespace android {

String16::String16(std::string_view utf8) { unicode::convertLenient(utf8, &mText); }

String8::String8(const String16& s) { unicode::convertLenient(std::u16string_view(s.text()), &mText); }

}  // namespace android
