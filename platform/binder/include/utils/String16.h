// UTF-16 text as the native binder runtime carries it, with conversions to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace android {

class String16 {
public:
    String16() = default;
    String16(const char16_t* s) : mText(s ? s : u"") {}
    String16(std::u16string_view s) : mText(s) {}
    // From UTF-8; a malformed sequence becomes U+FFFD.
    explicit String16(std::string_view utf8);
    explicit String16(const char* utf8) : String16(std::string_view(utf8 ? utf8 : "")) {}

    size_t size() const { return mText.size(); }
    const char16_t* c_str() const { return mText.c_str(); }
    const char16_t* string() const { return mText.c_str(); }
    const std::u16string& text() const { return mText; }

    bool operator==(const String16& o) const { return mText == o.mText; }
    bool operator!=(const String16& o) const { return mText != o.mText; }
    bool operator<(const String16& o) const { return mText < o.mText; }

private:
    std::u16string mText;
};

// UTF-8 text; made from UTF-16 for printing and for the UTF-8 side of the parcel calls.
class String8 {
public:
    String8() = default;
    String8(const char* s) : mText(s ? s : "") {}
    String8(std::string_view s) : mText(s) {}
    // From UTF-16; an unpaired surrogate becomes U+FFFD.
    explicit String8(const String16& s);

    size_t size() const { return mText.size(); }
    const char* c_str() const { return mText.c_str(); }
    const char* string() const { return mText.c_str(); }
    const std::string& text() const { return mText; }
    bool operator==(const String8& o) const { return mText == o.mText; }

private:
    std::string mText;
};

namespace unicode {
// Strict conversions: false for malformed input (bad UTF-8, unpaired surrogates).
bool utf8ToUtf16(std::string_view in, std::u16string* out);
bool utf16ToUtf8(std::u16string_view in, std::string* out);
// The same in two steps, for converting straight into a parcel or a caller's buffer: the
// length of the converted text (false for malformed input), then the conversion of input
// that passed, into room for exactly that many units or bytes.
bool utf16Length(std::string_view utf8, size_t* units);
bool utf8Length(std::u16string_view utf16, size_t* bytes);
void utf8ToUtf16(std::string_view utf8, char16_t* out);
void utf16ToUtf8(std::u16string_view utf16, char* out);
}  // namespace unicode

}  // namespace android
