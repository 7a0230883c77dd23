// UTF-8 and UTF-16 conversions. The strict forms back the parcel's UTF-8 calls, where
// malformed text from a peer is refused; the lenient constructors replace it.

#include <utils/String16.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace android::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one code point and returns the end of what it wrote.
char16_t* putUtf16(char32_t c, char16_t* out) {
    if (c < 0x10000) {
        *out++ = static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return out;
}

char* putUtf8(char32_t c, char* out) {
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

constexpr size_t utf16Units(char32_t c) { return c < 0x10000 ? 1 : 2; }
constexpr size_t utf8Bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void appendUtf16(char32_t c, std::u16string* out) {
    char16_t units[2];
    out->append(units, putUtf16(c, units));
}

void appendUtf8(char32_t c, std::string* out) {
    char bytes[4];
    out->append(bytes, putUtf8(c, bytes));
}

// One code point from `in` at `*pos`; false for a malformed sequence (overlong forms,
// surrogates and values above U+10FFFF included, as UTF-8 forbids them).
bool decodeUtf8(std::string_view in, size_t* pos, char32_t* out) {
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

bool decodeUtf16(std::u16string_view in, size_t* pos, char32_t* out) {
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
constexpr uint64_t kNotAscii8 = 0x8080808080808080ull;
constexpr uint64_t kNotAscii16 = 0xFF80FF80FF80FF80ull;

template <typename Char>
uint64_t loadWord(const Char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <typename Char>
constexpr uint64_t kNotAscii = sizeof(Char) == 1 ? kNotAscii8 : kNotAscii16;

// The length of the leading ASCII run.
template <typename Char>
size_t asciiRun(std::basic_string_view<Char> in) {
    constexpr size_t step = sizeof(uint64_t) / sizeof(Char);
    size_t n = 0;
    while (n + step <= in.size() && (loadWord(in.data() + n) & kNotAscii<Char>) == 0) n += step;
    while (n < in.size() && static_cast<std::make_unsigned_t<Char>>(in[n]) < 0x80) ++n;
    return n;
}

// Eight ASCII bytes as eight UTF-16 units, and four ASCII units as four bytes (the units of a
// word in memory order: the host is little-endian).
static_assert(std::endian::native == std::endian::little);

void widen(uint64_t bytes, char16_t* out) {
    auto spread = [](uint64_t x) {
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    };
    const uint64_t lo = spread(bytes & 0xFFFFFFFFull), hi = spread(bytes >> 32);
    std::memcpy(out, &lo, sizeof lo);
    std::memcpy(out + 4, &hi, sizeof hi);
}

void narrow(uint64_t units, char* out) {
    uint64_t x = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
    const auto bytes = static_cast<uint32_t>(x | (x >> 16));
    std::memcpy(out, &bytes, sizeof bytes);
}

}  // namespace

bool utf16Length(std::string_view utf8, size_t* units) {
    size_t pos = asciiRun(utf8);
    size_t n = pos;
    while (pos < utf8.size()) {
        char32_t c;
        if (!decodeUtf8(utf8, &pos, &c)) return false;
        n += utf16Units(c);
    }
    *units = n;
    return true;
}

bool utf8Length(std::u16string_view utf16, size_t* bytes) {
    size_t pos = asciiRun(utf16);
    size_t n = pos;
    while (pos < utf16.size()) {
        char32_t c;
        if (!decodeUtf16(utf16, &pos, &c)) return false;
        n += utf8Bytes(c);
    }
    *bytes = n;
    return true;
}

void utf8ToUtf16(std::string_view utf8, char16_t* out) {
    size_t pos = 0;
    while (pos < utf8.size()) {
        if (utf8.size() - pos >= 8) {
            const uint64_t w = loadWord(utf8.data() + pos);
            if ((w & kNotAscii8) == 0) {
                widen(w, out);
                out += 8;
                pos += 8;
                continue;
            }
        }
        char32_t c = 0;
        decodeUtf8(utf8, &pos, &c);
        out = putUtf16(c, out);
    }
}

void utf16ToUtf8(std::u16string_view utf16, char* out) {
    size_t pos = 0;
    while (pos < utf16.size()) {
        if (utf16.size() - pos >= 4) {
            const uint64_t w = loadWord(utf16.data() + pos);
            if ((w & kNotAscii16) == 0) {
                narrow(w, out);
                out += 4;
                pos += 4;
                continue;
            }
        }
        char32_t c = 0;
        decodeUtf16(utf16, &pos, &c);
        out = putUtf8(c, out);
    }
}

bool utf8ToUtf16(std::string_view in, std::u16string* out) {
    size_t units;
    out->clear();
    if (!utf16Length(in, &units)) return false;
    out->resize(units);
    utf8ToUtf16(in, out->data());
    return true;
}

bool utf16ToUtf8(std::u16string_view in, std::string* out) {
    size_t bytes;
    out->clear();
    if (!utf8Length(in, &bytes)) return false;
    out->resize(bytes);
    utf16ToUtf8(in, out->data());
    return true;
}

}  // namespace android::unicode

namespace android {

String16::String16(std::string_view utf8) {
    mText.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t c;
        if (unicode::decodeUtf8(utf8, &pos, &c)) {
            unicode::appendUtf16(c, &mText);
        } else {
            unicode::appendUtf16(unicode::kReplacement, &mText);
            ++pos;
        }
    }
}

String8::String8(const String16& s) {
    const std::u16string& in = s.text();
    mText.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (unicode::decodeUtf16(in, &pos, &c)) {
            unicode::appendUtf8(c, &mText);
        } else {
            unicode::appendUtf8(unicode::kReplacement, &mText);
            ++pos;
        }
    }
}

}  // namespace android
