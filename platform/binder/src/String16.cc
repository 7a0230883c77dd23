// UTF-8 and UTF-16 conversions. The strict forms back the parcel's UTF-8 calls, where
// malformed text from a peer is refused; the lenient constructors replace it.

#include <utils/String16.h>

#include <cstdint>
#include <type_traits>

namespace android::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(char32_t c, std::u16string* out) {
    if (c < 0x10000) {
        out->push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void appendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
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

// Text is mostly ASCII: a leading run of it converts unit for unit, without decoding.
template <typename In>
size_t asciiRun(In in) {
    size_t n = 0;
    while (n < in.size() && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename In::value_type>>(in[n])) < 0x80) ++n;
    return n;
}

}  // namespace

bool utf8ToUtf16(std::string_view in, std::u16string* out) {
    out->clear();
    out->reserve(in.size());
    size_t pos = asciiRun(in);
    out->assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
    while (pos < in.size()) {
        char32_t c;
        if (!decodeUtf8(in, &pos, &c)) return false;
        appendUtf16(c, out);
    }
    return true;
}

bool utf16ToUtf8(std::u16string_view in, std::string* out) {
    out->clear();
    out->reserve(in.size());
    size_t pos = asciiRun(in);
    out->resize(pos);
    for (size_t i = 0; i < pos; ++i) (*out)[i] = static_cast<char>(in[i]);
    while (pos < in.size()) {
        char32_t c;
        if (!decodeUtf16(in, &pos, &c)) return false;
        appendUtf8(c, out);
    }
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
