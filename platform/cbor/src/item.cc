// Items on libcbor: building with shortest integer forms, queries that look through tags, the
// canonical map order and encoding into a buffer of checked size.
#include <vcbor/item.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vcbor {

// Adds a reference of its own, so the caller's count is untouched; Item's raw pointer constructor,
// by contrast, takes over the reference it is given.
Item Item::share(cbor_item_t* item) {
    return Item(item ? cbor_incref(item) : nullptr);
}

Item::Item(const Item& other) : item_(other.item_ ? cbor_incref(other.item_) : nullptr) {}

Item& Item::operator=(const Item& other) {
    // The copy takes its reference before the move assignment drops the old one, so the libcbor
    // item survives even when both sides hold the same one.
    if (this != &other) *this = Item(other);
    return *this;
}

Item& Item::operator=(Item&& other) noexcept {
    if (this != &other) {
        if (item_) cbor_decref(&item_);
        // The source is left empty, so its destructor releases nothing and the reference count
        // stays as it was.
        item_ = std::exchange(other.item_, nullptr);
    }
    return *this;
}

Item::~Item() {
    if (item_) cbor_decref(&item_);
}

Item Uint(uint64_t value) {
    // Values up to 23 also become 8-bit items; libcbor's encoder folds them into the head byte, so
    // 23 is written as 17 and 24 as 1818.
    if (value <= UINT8_MAX) return Item(cbor_build_uint8(static_cast<uint8_t>(value)));
    if (value <= UINT16_MAX) return Item(cbor_build_uint16(static_cast<uint16_t>(value)));
    if (value <= UINT32_MAX) return Item(cbor_build_uint32(static_cast<uint32_t>(value)));
    return Item(cbor_build_uint64(value));
}

// Adding 1 before negating keeps INT64_MIN in range: it becomes INT64_MAX, the largest n. For -25,
// n is 24 and the encoding is 3818.
Item Int(int64_t value) {
    if (value >= 0) return Uint(static_cast<uint64_t>(value));
    // A negative integer -1 - n is encoded by n.
    uint64_t n = static_cast<uint64_t>(-(value + 1));
    if (n <= UINT8_MAX) return Item(cbor_build_negint8(static_cast<uint8_t>(n)));
    if (n <= UINT16_MAX) return Item(cbor_build_negint16(static_cast<uint16_t>(n)));
    if (n <= UINT32_MAX) return Item(cbor_build_negint32(static_cast<uint32_t>(n)));
    return Item(cbor_build_negint64(n));
}

Item Bstr(const uint8_t* data, size_t len) {
    static const uint8_t kNothing = 0;
    // An empty view may carry a null pointer, so a valid address stands in for it and libcbor is
    // not handed null.
    return Item(cbor_build_bytestring(len ? data : &kNothing, len));
}

Item Bstr(ByteView bytes) { return Bstr(bytes.data(), bytes.size()); }

Item Tstr(std::string_view text) {
    return Item(cbor_build_stringn(text.empty() ? "" : text.data(), text.size()));
}

Item Bool(bool value) { return Item(cbor_build_bool(value)); }

Item Null() { return Item(cbor_new_null()); }

Item Tag(uint64_t tag, const Item& item) {
    // An empty Item marks a failure, and passing it on lets callers nest builders and check only
    // the outermost result.
    if (!item) return Item();
    return Item(cbor_build_tag(tag, item.get()));  // the tag takes its own reference
}

Item Array(std::initializer_list<Item> items) {
    ArrayBuilder builder;
    for (const Item& item : items) builder.add(item);
    return builder.finish();
}

ArrayBuilder& ArrayBuilder::add(Item item) {
    // Failure is sticky: after one empty item later ones are dropped, and finish() returns an
    // empty Item.
    if (!item) failed_ = true;
    if (!failed_) items_.push_back(std::move(item));
    return *this;
}

Item ArrayBuilder::finish() {
    if (failed_) return Item();
    Item array(cbor_new_definite_array(items_.size()));
    if (!array) return Item();
    for (const Item& item : items_) {
        // The push takes its own reference. If it fails, the local Item releases the partial array
        // while items_ keeps its entries.
        if (!cbor_array_push(array.get(), item.get())) return Item();
    }
    items_.clear();
    return array;
}

MapBuilder& MapBuilder::add(Item key, Item value) {
    if (!key || !value) failed_ = true;
    // Keys are not compared here, so a repeated key gives two entries; MapGet returns the first.
    if (!failed_) entries_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Item MapBuilder::finish() {
    if (failed_) return Item();
    Item map(cbor_new_definite_map(entries_.size()));
    if (!map) return Item();
    for (const auto& [key, value] : entries_) {
        if (!cbor_map_add(map.get(), cbor_pair{key.get(), value.get()})) return Item();
    }
    entries_.clear();
    return map;
}

Item MapBuilder::finish_canonical() {
    Item map = finish();
    if (map && !Canonicalize(map)) return Item();
    return map;
}

namespace {

// An upper bound of an item's encoding: a head is at most 9 bytes.
bool encoded_bound(const cbor_item_t* item, size_t depth, size_t* bound) {
    // Built items may nest deeper than one parse permits, hence the wider limit. It bounds this
    // recursion, and past it Encode returns no bytes.
    if (depth > 4 * kMaxDepth) return false;
    constexpr size_t kHead = 9;
    *bound += kHead;
    switch (cbor_typeof(item)) {
        case CBOR_TYPE_BYTESTRING:
            // The bound counts one head per string, which holds only for a definite string; a
            // chunked one has a head for each chunk.
            if (!cbor_bytestring_is_definite(item)) return false;
            *bound += cbor_bytestring_length(item);
            return true;
        case CBOR_TYPE_STRING:
            if (!cbor_string_is_definite(item)) return false;
            *bound += cbor_string_length(item);
            return true;
        case CBOR_TYPE_ARRAY: {
            cbor_item_t** items = cbor_array_handle(item);
            for (size_t i = 0; i < cbor_array_size(item); i++) {
                if (!encoded_bound(items[i], depth + 1, bound)) return false;
            }
            return true;
        }
        case CBOR_TYPE_MAP: {
            cbor_pair* pairs = cbor_map_handle(item);
            for (size_t i = 0; i < cbor_map_size(item); i++) {
                if (!encoded_bound(pairs[i].key, depth + 1, bound) ||
                    !encoded_bound(pairs[i].value, depth + 1, bound))
                    return false;
            }
            return true;
        }
        case CBOR_TYPE_TAG: {
            // cbor_tag_item hands out a new reference, returned at once through a copy because
            // cbor_decref may null its argument. The tag's own reference keeps inner alive for the
            // recursion.
            cbor_item_t* inner = cbor_tag_item(item);
            cbor_item_t* ref = inner;
            cbor_decref(&ref);
            return encoded_bound(inner, depth + 1, bound);
        }
        // Integers and simple values lie wholly within the 9 bytes already added.
        default:
            return true;
    }
}

}  // namespace

// Every CBOR item takes at least one byte, so an empty result always means failure: an empty Item,
// excessive nesting, an indefinite string or a failed write.
Bytes Encode(const Item& item) {
    size_t bound = 0;
    if (!item || !encoded_bound(item.get(), 0, &bound)) return {};
    // One buffer of the bound, cut to the written length: no secret is left behind in a
    // buffer that a growing encoder would have released.
    Bytes out(bound);
    size_t written = cbor_serialize(item.get(), out.data(), out.size());
    if (written == 0) {
        // A failed serialization may already have written part of the item, so the whole buffer is
        // wiped.
        Wipe(out);
        return {};
    }
    // resize() keeps the allocation, so the tail is cleansed while it still belongs to the vector.
    OPENSSL_cleanse(out.data() + written, out.size() - written);
    out.resize(written);
    return out;
}

void Wipe(Bytes& bytes) {
    // clear() alone would leave the bytes in the allocation, and OPENSSL_cleanse is a write the
    // optimizer does not drop.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// Reorders the pairs in place, so every Item sharing this map sees the new order. Maps nested in
// its keys or values keep theirs, and a tagged map is refused because tags are not looked through
// here.
bool Canonicalize(const Item& map) {
    if (!map || !cbor_isa_map(map.get())) return false;
    size_t n = cbor_map_size(map.get());
    cbor_pair* pairs = cbor_map_handle(map.get());
    std::vector<Bytes> keys(n);
    for (size_t i = 0; i < n; i++) {
        keys[i] = Encode(Item::share(pairs[i].key));
        // All keys are encoded before any pair moves, so a failure leaves the map unchanged.
        if (keys[i].empty()) return false;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Shorter encodings come first, then byte order: -1 (20) precedes 100 (1864), though 18 is the
    // smaller first byte. Equal keys keep their relative order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (keys[a].size() != keys[b].size()) return keys[a].size() < keys[b].size();
        return keys[a] < keys[b];
    });
    std::vector<cbor_pair> sorted(n);
    // The same pointers go back in another order, so no reference count changes; the copy keeps
    // pairs from being overwritten before they are read.
    for (size_t i = 0; i < n; i++) sorted[i] = pairs[order[i]];
    std::copy(sorted.begin(), sorted.end(), pairs);
    return true;
}

// The result is borrowed from the outer item and must not outlive it; null gives null.
const cbor_item_t* Untag(const cbor_item_t* item) {
    // One level at a time; a parsed item has at most kMaxDepth of them.
    while (item && cbor_isa_tag(item)) {
        cbor_item_t* inner = cbor_tag_item(item);
        cbor_item_t* ref = inner;
        cbor_decref(&ref);  // the tag keeps its own reference
        item = inner;
    }
    return item;
}

bool IsArray(const cbor_item_t* item) {
    item = Untag(item);
    return item && cbor_isa_array(item) && cbor_array_is_definite(item);
}

bool IsMap(const cbor_item_t* item) {
    item = Untag(item);
    return item && cbor_isa_map(item) && cbor_map_is_definite(item);
}

bool IsBstr(const cbor_item_t* item) {
    item = Untag(item);
    return item && cbor_isa_bytestring(item) && cbor_bytestring_is_definite(item);
}

bool IsTstr(const cbor_item_t* item) {
    item = Untag(item);
    return item && cbor_isa_string(item) && cbor_string_is_definite(item);
}

bool IsInt(const cbor_item_t* item) {
    item = Untag(item);
    return item && (cbor_isa_uint(item) || cbor_isa_negint(item));
}

size_t ArraySize(const cbor_item_t* item) {
    // Zero stands for both an empty array and something that is no array; IsArray tells them
    // apart.
    return IsArray(item) ? cbor_array_size(Untag(item)) : 0;
}

cbor_item_t* ArrayAt(const cbor_item_t* item, size_t index) {
    // This test also covers null and items of other kinds, whose size is 0. The returned pointer
    // is borrowed; Item::share keeps it longer.
    if (index >= ArraySize(item)) return nullptr;
    return cbor_array_handle(Untag(item))[index];
}

cbor_item_t* MapGet(const cbor_item_t* map, int64_t label) {
    if (!IsMap(map)) return nullptr;
    map = Untag(map);
    cbor_pair* pairs = cbor_map_handle(map);
    for (size_t i = 0; i < cbor_map_size(map); i++) {
        int64_t key = 0;
        // IntValue looks through tags and fails on other kinds, so text keys are skipped and a
        // tagged integer key can match.
        if (IntValue(pairs[i].key, &key) && key == label) return pairs[i].value;
    }
    return nullptr;
}

bool IntValue(const cbor_item_t* item, int64_t* value) {
    item = Untag(item);
    if (!item || !(cbor_isa_uint(item) || cbor_isa_negint(item))) return false;
    uint64_t n = cbor_get_int(item);
    // One limit serves both signs: n = INT64_MAX gives INT64_MAX or, for a negative item,
    // INT64_MIN. On failure *value is not written.
    if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    *value = cbor_isa_uint(item) ? static_cast<int64_t>(n) : -1 - static_cast<int64_t>(n);
    return true;
}

ByteView BstrValue(const cbor_item_t* item) {
    if (!IsBstr(item)) return {};
    item = Untag(item);
    // The view points into the item's own storage and is valid only while the item lives.
    return {cbor_bytestring_handle(item), cbor_bytestring_length(item)};
}

}  // namespace vcbor
