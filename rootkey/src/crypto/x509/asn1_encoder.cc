/*
 * Encodes value trees as DER in two passes: one computes sizes, the other writes. DER puts the
 * length before the contents, so every container must be measured through all its children before
 * its header can be written. The public entry points check types, measure the tree and compare the
 * size with the capacity, and only then start the writer, which does no bounds checks. Both passes
 * must therefore agree on the size of every type, so a change to one needs the same change in the
 * other.
 */
#include "crypto/x509/asn1_encoder.h"

#include "common/log/log.h"
#include "common/rk_errors.h"

#include <cstring>

namespace {

// Indexed by value type, so the entries must keep the order of the ASN1_VAL constants. The two
// INTEGER types share tag 0x02 and differ only in how their number is stored.
constexpr uint8_t kTags[ASN1_VAL_TYPE_LAST + 1] = {
    0x00,  // terminator
    0x01, 0x02, 0x02, 0x05, 0x03, 0x04, 0x06, 0x0C, 0x16, 0x13, 0x17,
    0x30, 0x31, 0xA0, 0x80, 0xA1, 0xA3,
    0x00,  // raw: no tag of its own
    0x18,
};

bool is_container(uint32_t type) { return type >= ASN1_VAL_SEQUENCE && type <= ASN1_VAL_CONTEXT_3; }
// GeneralizedTime is tested separately because its constant lies outside the range of the other
// text types.
bool is_text(uint32_t type) {
    return (type >= ASN1_VAL_UTF8_STRING && type <= ASN1_VAL_UTC_TIME) || type == ASN1_VAL_GENERALIZED_TIME;
}

// A small INTEGER is kept in the data pointer itself, so null data here means the number 0.
uint32_t integer_of(const Asn1Value* value) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->data));
}

const Asn1Bytes* bytes_of(const Asn1Value* value) { return static_cast<const Asn1Bytes*>(value->data); }

// Each octet carries seven bits: 127 takes one octet, 128 takes two, and 0 still takes one.
size_t base128_length(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

uint8_t* write_base128(uint8_t* out, uint64_t v) {
    size_t n = base128_length(v);
    for (size_t i = n; i-- > 0;) {
        // The highest group goes first, and every octet but the last has its top bit set: 840 is 6
        // * 128 + 72 and becomes 86 48.
        uint8_t group = static_cast<uint8_t>((v >> (7 * i)) & 0x7F);
        *out++ = i != 0 ? static_cast<uint8_t>(group | 0x80) : group;
    }
    return out;
}

// Contents up to 127 use the short form; longer ones need a count octet and then the length, so
// 200 becomes 81 C8. Four octets reach only 0xFFFFFF, which ASN1_MAX_CONTENTS must not exceed.
size_t length_octets(size_t contents) {
    if (contents <= 127) return 1;
    if (contents <= 0xFF) return 2;
    if (contents <= 0xFFFF) return 3;
    return 4;
}

size_t integer_length(uint32_t number) {
    size_t n = 1;
    while (n < 4 && (number >> (8 * n)) != 0) ++n;
    // DER integers are signed, so a set top bit needs a zero octet in front: 127 takes one byte,
    // 128 takes two (00 80), and 0xFFFFFFFF takes five.
    bool sign = ((number >> (8 * (n - 1))) & 0x80) != 0;
    return n + (sign ? 1 : 0);
}

// An empty byte INTEGER is written as 0: DER has no INTEGER without contents.
bool needs_sign_octet(const Asn1Bytes* b) {
    return b->length == 0 || b->bytes == nullptr || (b->bytes[0] & 0x80) != 0;
}

size_t byte_count(const Asn1Bytes* b) { return b != nullptr && b->bytes != nullptr ? b->length : 0; }

size_t oid_contents(const Asn1OidRef* oid) {
    if (oid == nullptr || oid->arcs == nullptr || oid->count < 2) return 0;
    // The first two arcs share one number, 40 * first + second, so 2.5 becomes 85. The 64-bit
    // factor keeps a large second arc from overflowing.
    size_t n = base128_length(40ull * oid->arcs[0] + oid->arcs[1]);
    for (uint32_t i = 2; i < oid->count; ++i) n += base128_length(oid->arcs[i]);
    return n;
}

// Declared ahead because measure and measure_contents call each other for nested containers.
size_t measure(const Asn1Value* value);

size_t measure_contents(const Asn1Value* value) {
    switch (value->type) {
        case ASN1_VAL_BOOLEAN: return 1;
        case ASN1_VAL_INTEGER: return integer_length(integer_of(value));
        case ASN1_VAL_INTEGER_BYTES: {
            const Asn1Bytes* b = bytes_of(value);
            size_t n = byte_count(b);
            // The zero test comes first because a null record also counts as 0 bytes, and
            // needs_sign_octet would read through it.
            return n == 0 ? 1 : n + (needs_sign_octet(b) ? 1 : 0);
        }
        case ASN1_VAL_NULL: return 0;
        // The extra octet tells how many bits of the last byte are unused.
        case ASN1_VAL_BIT_STRING: return 1 + byte_count(bytes_of(value));
        case ASN1_VAL_OCTET_STRING:
        case ASN1_VAL_RAW: return byte_count(bytes_of(value));
        case ASN1_VAL_OID: return oid_contents(static_cast<const Asn1OidRef*>(value->data));
        case ASN1_VAL_UTF8_STRING:
        case ASN1_VAL_IA5_STRING:
        case ASN1_VAL_PRINTABLE_STRING:
        case ASN1_VAL_UTC_TIME:
        case ASN1_VAL_GENERALIZED_TIME:
            return value->data != nullptr ? strlen(static_cast<const char*>(value->data)) : 0;
        default: break;
    }
    if (!is_container(value->type)) {
        LOG_E("asn1_get_val_bytes: unknown type: %d", static_cast<int>(value->type));
        return 0;
    }
    size_t total = 0;
    for (const Asn1Value* child = static_cast<const Asn1Value*>(value->data);
         child != nullptr && child->type != ASN1_VAL_END; ++child) {
        size_t n = measure(child);
        // Comparing with the room left, not with a sum, keeps the total within ASN1_MAX_CONTENTS
        // and free of overflow. A failure in any child passes up through every level.
        if (n == ASN1_SIZE_INVALID || n > ASN1_MAX_CONTENTS - total) return ASN1_SIZE_INVALID;
        total += n;
    }
    return total;
}

size_t measure(const Asn1Value* value) {
    size_t contents = measure_contents(value);
    if (contents == ASN1_SIZE_INVALID || contents > ASN1_MAX_CONTENTS) return ASN1_SIZE_INVALID;
    // Raw bytes are already encoded, so they get no tag or length.
    if (value->type == ASN1_VAL_RAW) return contents;
    return 1 + length_octets(contents) + contents;
}

uint8_t* write_header(uint8_t* out, uint8_t tag, size_t contents) {
    *out++ = tag;
    // For contents of 300, n is 3: the octet 82 announces two length bytes, then 01 2C follow.
    size_t n = length_octets(contents);
    if (n == 1) {
        *out++ = static_cast<uint8_t>(contents);
    } else {
        *out++ = static_cast<uint8_t>(0x80 | (n - 1));
        for (size_t i = n - 1; i-- > 0;) *out++ = static_cast<uint8_t>(contents >> (8 * i));
    }
    return out;
}

// Writes a value already measured to fit; returns the end of what it wrote.
uint8_t* write(uint8_t* out, const Asn1Value* value) {
    // Sizes are not stored between the passes, so each level measures its contents again.
    size_t contents = measure_contents(value);
    if (value->type != ASN1_VAL_RAW) out = write_header(out, kTags[value->type], contents);
    switch (value->type) {
        case ASN1_VAL_BOOLEAN: *out++ = value->data != nullptr ? 0xFF : 0x00; return out;
        case ASN1_VAL_INTEGER: {
            uint32_t number = integer_of(value);
            // A fifth byte is the sign octet: 0x80000000 is written as 00 80 00 00 00. It is
            // handled apart because shifting a 32-bit number by 32 is undefined.
            for (size_t i = contents; i-- > 0;) *out++ = i < 4 ? static_cast<uint8_t>(number >> (8 * i)) : 0;
            return out;
        }
        case ASN1_VAL_INTEGER_BYTES: {
            const Asn1Bytes* b = bytes_of(value);
            size_t n = byte_count(b);
            if (n == 0 || needs_sign_octet(b)) *out++ = 0x00;
            if (n != 0) std::memcpy(out, b->bytes, n);
            return out + n;
        }
        case ASN1_VAL_NULL: return out;
        case ASN1_VAL_BIT_STRING: {
            const Asn1Bytes* b = bytes_of(value);
            *out++ = b != nullptr ? static_cast<uint8_t>(b->unusedBits) : 0;
            size_t n = byte_count(b);
            if (n != 0) std::memcpy(out, b->bytes, n);
            return out + n;
        }
        case ASN1_VAL_OCTET_STRING:
        case ASN1_VAL_RAW:
        case ASN1_VAL_UTF8_STRING:
        case ASN1_VAL_IA5_STRING:
        case ASN1_VAL_PRINTABLE_STRING:
        case ASN1_VAL_UTC_TIME:
        case ASN1_VAL_GENERALIZED_TIME: {
            // Text types point straight at their characters, the others at an Asn1Bytes record.
            // That record may be null when there are no contents, so it is not read then.
            const void* source = is_text(value->type) ? value->data : (contents != 0 ? bytes_of(value)->bytes : nullptr);
            if (contents != 0) std::memcpy(out, source, contents);
            return out + contents;
        }
        case ASN1_VAL_OID: {
            const Asn1OidRef* oid = static_cast<const Asn1OidRef*>(value->data);
            // No contents means a null OID or fewer than two arcs, so the arcs must not be read.
            if (contents == 0) return out;
            out = write_base128(out, 40ull * oid->arcs[0] + oid->arcs[1]);
            for (uint32_t i = 2; i < oid->count; ++i) out = write_base128(out, oid->arcs[i]);
            return out;
        }
        default: break;
    }
    // Containers get here with their header written; the children follow one after another, each
    // starting where the last ended.
    for (const Asn1Value* child = static_cast<const Asn1Value*>(value->data);
         child != nullptr && child->type != ASN1_VAL_END; ++child)
        out = write(out, child);
    return out;
}

// Keeps write from indexing kTags past its end, at any depth. A container with null data passes
// and is encoded as empty.
bool valid_types(const Asn1Value* value) {
    if (value->type == ASN1_VAL_END || value->type > ASN1_VAL_TYPE_LAST) return false;
    if (!is_container(value->type)) return true;
    for (const Asn1Value* child = static_cast<const Asn1Value*>(value->data);
         child != nullptr && child->type != ASN1_VAL_END; ++child)
        if (!valid_types(child)) return false;
    return true;
}

}  // namespace

// Counts the contents alone, without tag and length, and can return ASN1_SIZE_INVALID for a
// container that is too large.
size_t asn1_get_val_bytes(const Asn1Value* value) {
    if (value == nullptr) return 0;
    return measure_contents(value);
}

size_t asn1_value_size(const Asn1Value* value) {
    if (value == nullptr) return 0;
    return measure(value);
}

int asn1_gen_field(uint8_t* output, size_t capacity, const Asn1Value* value) {
    if (output == nullptr || value == nullptr || !valid_types(value)) return RK_ERR_BAD_ARG;
    size_t size = measure(value);
    if (size == ASN1_SIZE_INVALID) return RK_ERR_BAD_ARG;
    if (capacity < size) {
        LOG_E("asn1_gen_field: not enough space to write ASN.1");
        return RK_ERR_SHORT_BUFFER;
    }
    write(output, value);
    return RK_OK;
}

// `length` holds the capacity on entry and the encoded size on return, or 0 after a failure, so it
// must be set again before a retry.
int asn1_gen_sequence(uint8_t* output, size_t* length, const Asn1Value* values) {
    if (output == nullptr || length == nullptr || values == nullptr) {
        LOG_E("asn1_gen_sequence: Bad input data!");
        if (length != nullptr) *length = 0;
        return RK_ERR_BAD_ARG;
    }
    Asn1Value sequence = asn1_value(ASN1_VAL_SEQUENCE, values);
    int result = asn1_gen_field(output, *length, &sequence);
    *length = result == RK_OK ? measure(&sequence) : 0;
    return result;
}

int asn1_check_values(const Asn1Value* values) {
    if (values == nullptr) return RK_ERR_BAD_ARG;
    for (const Asn1Value* v = values; v->type != ASN1_VAL_END; ++v) {
        if (v->type > ASN1_VAL_TYPE_LAST) return RK_ERR_BAD_ARG;
        // An INTEGER may have null data because that is the number 0, and NULL has no contents.
        // This is stricter than asn1_gen_field, which encodes other missing data as empty or
        // FALSE.
        if (v->data == nullptr && v->type != ASN1_VAL_INTEGER && v->type != ASN1_VAL_NULL) return RK_ERR_BAD_ARG;
        if (is_container(v->type) && asn1_check_values(static_cast<const Asn1Value*>(v->data)) != RK_OK)
            return RK_ERR_BAD_ARG;
    }
    return RK_OK;
}
