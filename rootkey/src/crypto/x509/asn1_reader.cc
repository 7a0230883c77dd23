/*
 * Decodes DER headers, object identifiers and bit strings in place, with no allocation and no
 * state kept between calls. asn1ParseHeader is the base: it checks that an element fits the
 * available bytes and hands out a pointer to its contents, which the other readers then take with
 * its length. Tag numbers and identifier arcs share one base-128 reader that advances the caller's
 * position. Bounds are tested before each read.
 */
#include "crypto/x509/asn1_reader.h"

#include <cstdio>

namespace {

// Serves as the mask of the five tag bits and, when all five are set, as the sign that the tag
// number follows in base 128.
constexpr uint8_t kLongTag = 0x1F;
constexpr uint8_t kIndefinite = 0x80;
constexpr uint8_t kReservedLength = 0xFF;  // X.690 8.1.3.5 reserves this length octet
// Four octets fill the 32-bit length, so the shifts that assemble it lose no bits.
constexpr size_t kMaxLengthOctets = 4;
constexpr size_t kMaxTagOctets = 5;  // enough for any 32-bit tag number

// One base-128 number with bit 7 as continuation; false when it runs past the end or does
// not fit 32 bits.
bool read_base128(const uint8_t* bytes, size_t length, size_t* position, uint32_t* value, size_t maxOctets) {
    uint32_t v = 0;
    for (size_t octets = 0;; ++octets) {
        if (*position >= length || octets >= maxOctets) return false;
        uint8_t byte = bytes[(*position)++];
        // Tested before the shift, so the top seven bits are known to be free. The bytes 86 F7 0D
        // give 6, then 6 * 128 + 119 = 887, then 887 * 128 + 13 = 113549.
        if (v > (UINT32_MAX >> 7)) return false;
        v = (v << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) break;
    }
    *value = v;
    return true;
}

// Swaps the nibbles, then pairs of bits, then neighbouring bits: 0x01 becomes 0x10, 0x40 and
// finally 0x80.
uint8_t reverse_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

}  // namespace

int asn1ParseHeader(const uint8_t* bytes, size_t available, Asn1Header* header) {
    if (bytes == nullptr || header == nullptr || available < 2) return -1;
    size_t position = 0;
    uint8_t identifier = bytes[position++];
    uint32_t tag = identifier & kLongTag;
    if (tag == kLongTag && !read_base128(bytes, available, &position, &tag, kMaxTagOctets)) return -1;
    // A long tag may have used up the remaining bytes, so the length octet needs its own test.
    if (position >= available) return -1;
    uint8_t first = bytes[position++];
    uint32_t length = 0;
    if (first < 0x80 || first == kIndefinite) {
        length = first == kIndefinite ? 0 : first;  // an indefinite length reads as empty
    } else {
        if (first == kReservedLength) return -1;
        // The low seven bits count the length octets that follow, most significant first: 82 01 0A
        // gives 1 * 256 + 10 = 266.
        size_t octets = first & 0x7Fu;
        if (octets > kMaxLengthOctets || available - position < octets) return -1;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | bytes[position++];
    }
    // position is at most available here, so the subtraction cannot wrap, whereas adding length to
    // position could on a 32-bit size_t. The header is filled only after this last test.
    if (length > available - position) return -1;
    header->contents = bytes + position;
    header->identifier = identifier;
    header->cls = static_cast<uint8_t>(identifier >> 6);
    header->constructed = static_cast<uint8_t>((identifier >> 5) & 1u);
    header->tag = tag;
    header->length = length;
    return 0;
}

int asn1ParseOid(const uint8_t* contents, size_t length, Asn1Oid* oid) {
    if (oid == nullptr || (contents == nullptr && length != 0)) return -1;
    oid->count = 0;
    size_t position = 0;
    bool first = true;
    while (position < length) {
        uint32_t v = 0;
        if (!read_base128(contents, length, &position, &v, kMaxTagOctets)) return -1;
        if (first) {
            if (oid->count + 2 > ASN1_OID_MAX_ARCS) return -1;
            // The first number packs two arcs as 40 * a + b, with a at most 2. So 42 gives 1.2,
            // and 1079, whose quotient is 26, goes to the other branch and gives 2.999.
            if (v / 40 < 3) {
                oid->arcs[oid->count++] = v / 40;
                oid->arcs[oid->count++] = v % 40;
            } else {
                oid->arcs[oid->count++] = 2;
                oid->arcs[oid->count++] = v - 80;
            }
            first = false;
        } else {
            if (oid->count + 1 > ASN1_OID_MAX_ARCS) return -1;
            oid->arcs[oid->count++] = v;
        }
    }
    return 0;
}

int asn1ParseOidElement(const uint8_t* bytes, size_t available, Asn1Oid* oid, const uint8_t** next) {
    Asn1Header header;
    if (asn1ParseHeader(bytes, available, &header) != 0 || !asn1IsUniversal(header, ASN1_TAG_OID) ||
        header.length == 0)
        return -1;
    if (asn1ParseOid(header.contents, header.length, oid) != 0) return -1;
    if (next != nullptr) *next = asn1End(header);
    return 0;
}

int asn1OidToString(const Asn1Oid* oid, char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return 0;
    text[0] = '\0';
    if (oid == nullptr) return 0;
    size_t position = 0;
    uint32_t count = oid->count < ASN1_OID_MAX_ARCS ? oid->count : ASN1_OID_MAX_ARCS;
    for (uint32_t i = 0; i < count && position < capacity - 1; ++i) {
        // snprintf returns the length it wanted, not what it stored, so position can pass the
        // capacity when text is cut. With capacity 6, 1.2.840 brings position to 7; the clamp
        // below makes it 5 and the text is 1.2.8.
        int n = snprintf(text + position, capacity - position, i == 0 ? "%u" : ".%u", oid->arcs[i]);
        if (n < 0) break;
        position += static_cast<size_t>(n);
    }
    if (position >= capacity) position = capacity - 1;
    text[position] = '\0';
    return static_cast<int>(position);
}

uint32_t asn1BitStringToInt(const uint8_t* contents, size_t length) {
    if (contents == nullptr || length < 2) return 0;
    // The first contents byte is the unused-bit count and is skipped. Contents 01 06 give 0x60, so
    // bits 5 and 6 are set.
    size_t n = length - 1 < 4 ? length - 1 : 4;
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(reverse_bits(contents[1 + i])) << (8 * i);
    return value;
}
