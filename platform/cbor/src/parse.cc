// Parsing of one item. The bytes are walked first by a bounded checker, which finds the extent
// of the first item and refuses lengths and counts beyond the input, nesting beyond kMaxDepth,
// indefinite lengths and the kinds this layer does not speak. The checked extent is then built
// into libcbor items by a decoder of our own: the host's libcbor 0.8 loader refuses a semantic
// tag in front of or inside an array or map (tag 17 before a COSE_Mac0, tag 40001 before the
// root of trust), which this layer must read.
#include <vcbor/item.h>

namespace vcbor {
namespace {

constexpr uint8_t kSimpleFalse = 20;
constexpr uint8_t kSimpleTrue = 21;
constexpr uint8_t kSimpleNull = 22;

// The extent of the first item of `bytes`, or an error text.
bool first_item_extent(ByteView bytes, size_t* extent, std::string* error) {
    // Items still owed by each open container; the bottom entry is the one top-level item.
    uint64_t owed[kMaxDepth + 1];
    size_t depth = 1;
    owed[0] = 1;
    size_t pos = 0;
    const size_t len = bytes.size();
    while (depth > 0) {
        if (owed[depth - 1] == 0) {
            depth--;
            continue;
        }
        owed[depth - 1]--;
        if (pos >= len) {
            *error = "CBOR input ends inside an item";
            return false;
        }
        const uint8_t initial = bytes[pos++];
        const uint8_t major = initial >> 5;
        const uint8_t info = initial & 0x1f;
        uint64_t arg = info;
        if (info >= 24 && info <= 27) {
            size_t n = size_t{1} << (info - 24);
            if (len - pos < n) {
                *error = "CBOR input ends inside an item head";
                return false;
            }
            arg = 0;
            for (size_t i = 0; i < n; i++) arg = (arg << 8) | bytes[pos++];
        } else if (info == 31) {
            // Indefinite lengths have no canonical form (RFC 8949 section 4.2.1).
            *error = "Indefinite-length CBOR items are not supported";
            return false;
        } else if (info > 27) {
            *error = "Malformed CBOR item head";  // 28 to 30 are reserved
            return false;
        }
        const size_t left = len - pos;
        switch (major) {
            case 0:
            case 1:
                break;
            case 2:
            case 3:
                if (arg > left) {
                    *error = "CBOR string is longer than its input";
                    return false;
                }
                pos += static_cast<size_t>(arg);
                break;
            case 4:
            case 5: {
                // Every item takes at least one byte, so a count beyond the bytes left is false.
                uint64_t items = major == 4 ? arg : (arg > left ? UINT64_MAX : arg * 2);
                if (items > left) {
                    *error = "CBOR container holds more items than its input";
                    return false;
                }
                if (items == 0) break;
                if (depth > kMaxDepth) {
                    *error = "CBOR nesting is too deep";
                    return false;
                }
                owed[depth++] = items;
                break;
            }
            case 6:
                if (depth > kMaxDepth) {
                    *error = "CBOR nesting is too deep";
                    return false;
                }
                owed[depth++] = 1;
                break;
            default:  // 7: of the simple values and floats, only false, true and null
                if (info != kSimpleFalse && info != kSimpleTrue && info != kSimpleNull) {
                    *error = "Unsupported CBOR simple value or float";
                    return false;
                }
                break;
        }
    }
    *extent = pos;
    return true;
}

// The head of the item at `pos`, which the checker has passed.
void read_head(ByteView bytes, size_t* pos, uint8_t* major, uint8_t* info, uint64_t* arg) {
    const uint8_t initial = bytes[(*pos)++];
    *major = initial >> 5;
    *info = initial & 0x1f;
    *arg = *info;
    if (*info >= 24 && *info <= 27) {
        size_t n = size_t{1} << (*info - 24);
        *arg = 0;
        for (size_t i = 0; i < n; i++) *arg = (*arg << 8) | bytes[(*pos)++];
    }
}

// An integer item of the width its head used.
cbor_item_t* new_int(uint8_t info, uint64_t arg, bool negative) {
    cbor_item_t* item = nullptr;
    if (info <= 24) {
        if ((item = cbor_new_int8())) cbor_set_uint8(item, static_cast<uint8_t>(arg));
    } else if (info == 25) {
        if ((item = cbor_new_int16())) cbor_set_uint16(item, static_cast<uint16_t>(arg));
    } else if (info == 26) {
        if ((item = cbor_new_int32())) cbor_set_uint32(item, static_cast<uint32_t>(arg));
    } else {
        if ((item = cbor_new_int64())) cbor_set_uint64(item, arg);
    }
    if (item && negative) cbor_mark_negint(item);
    return item;
}

// Builds the item at `pos` of checked bytes; none when memory runs out. The recursion is as
// deep as the checked nesting, at most kMaxDepth.
cbor_item_t* build(ByteView bytes, size_t* pos) {
    uint8_t major = 0, info = 0;
    uint64_t arg = 0;
    read_head(bytes, pos, &major, &info, &arg);
    switch (major) {
        case 0:
        case 1:
            return new_int(info, arg, major == 1);
        case 2:
        case 3: {
            static const uint8_t kNothing = 0;
            const uint8_t* data = arg ? bytes.data() + *pos : &kNothing;
            *pos += static_cast<size_t>(arg);
            return major == 2 ? cbor_build_bytestring(data, static_cast<size_t>(arg))
                              : cbor_build_stringn(reinterpret_cast<const char*>(data), static_cast<size_t>(arg));
        }
        case 4: {
            Item array(cbor_new_definite_array(static_cast<size_t>(arg)));
            for (uint64_t i = 0; array && i < arg; i++) {
                Item element(build(bytes, pos));
                if (!element || !cbor_array_push(array.get(), element.get())) return nullptr;
            }
            return array ? cbor_incref(array.get()) : nullptr;
        }
        case 5: {
            Item map(cbor_new_definite_map(static_cast<size_t>(arg)));
            for (uint64_t i = 0; map && i < arg; i++) {
                Item key(build(bytes, pos));
                Item value(key ? build(bytes, pos) : nullptr);
                if (!value || !cbor_map_add(map.get(), cbor_pair{key.get(), value.get()})) return nullptr;
            }
            return map ? cbor_incref(map.get()) : nullptr;
        }
        case 6: {
            Item tagged(build(bytes, pos));
            return tagged ? cbor_build_tag(arg, tagged.get()) : nullptr;
        }
        default:
            return info == kSimpleNull ? cbor_new_null() : cbor_build_bool(info == kSimpleTrue);
    }
}

}  // namespace

ParseResult Parse(ByteView bytes) {
    ParseResult result;
    if (bytes.empty()) {
        result.error = "No CBOR input";
        return result;
    }
    size_t extent = 0;
    if (!first_item_extent(bytes, &extent, &result.error)) return result;
    size_t pos = 0;
    result.item = Item(build(bytes.first(extent), &pos));
    if (!result.item || pos != extent) {
        result.item = Item();
        result.error = "Out of memory parsing CBOR";
        return result;
    }
    result.used = extent;
    return result;
}

ParseResult Parse(const uint8_t* data, size_t len) {
    if (!data) len = 0;
    return Parse(ByteView(data ? data : reinterpret_cast<const uint8_t*>(""), len));
}

}  // namespace vcbor
