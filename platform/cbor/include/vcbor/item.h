// CBOR items (RFC 8949) on the host's libcbor: building, the length-first canonical map order,
// encoding, and parsing of one item from a byte range. Only the kinds the provisioning code
// speaks are accepted: integers, byte and text strings, arrays, maps, false, true, null and
// semantic tags, all of definite length.
#pragma once

#include <cbor.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcbor {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Nesting deeper than this (arrays, maps and tags together) is refused by the parser, so that
// neither it nor the release of a parsed item can run out of stack.
constexpr size_t kMaxDepth = 32;

// One reference to a libcbor item; empty when the item could not be made. Copies share the
// item (libcbor's reference count).
class Item {
public:
    Item() = default;
    // Takes over one reference.
    explicit Item(cbor_item_t* adopted) : item_(adopted) {}
    // Adds a reference to an item held elsewhere (a part of a parsed item, say).
    static Item share(cbor_item_t* item);
    Item(const Item& other);
    Item& operator=(const Item& other);
    Item(Item&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
    Item& operator=(Item&& other) noexcept;
    ~Item();

    cbor_item_t* get() const { return item_; }
    explicit operator bool() const { return item_ != nullptr; }

private:
    cbor_item_t* item_ = nullptr;
};

// Scalars, each in its shortest encoding.
Item Int(int64_t value);
Item Uint(uint64_t value);
Item Bstr(ByteView bytes);
Item Bstr(const uint8_t* data, size_t len);
Item Tstr(std::string_view text);
Item Bool(bool value);
Item Null();
// A semantic tag in front of an item.
Item Tag(uint64_t tag, const Item& item);
// An array of the items; empty when any of them is.
Item Array(std::initializer_list<Item> items);

// Builders that are finished or abandoned as a whole: the first failed add spoils the result.
class ArrayBuilder {
public:
    ArrayBuilder& add(Item item);
    Item finish();

private:
    std::vector<Item> items_;
    bool failed_ = false;
};

class MapBuilder {
public:
    MapBuilder& add(Item key, Item value);
    MapBuilder& add(int64_t label, Item value) { return add(Int(label), std::move(value)); }
    MapBuilder& add(std::string_view key, Item value) { return add(Tstr(key), std::move(value)); }
    // The map in the order of the adds.
    Item finish();
    // The map in canonical order.
    Item finish_canonical();

private:
    std::vector<std::pair<Item, Item>> entries_;
    bool failed_ = false;
};

// Sorts a map's entries into the length-first canonical order (RFC 8949 section 4.2.3): shorter
// encoded keys first, equal lengths by their bytes. Not recursive. False when a key cannot be
// encoded or the item is not a map.
bool Canonicalize(const Item& map);

// The encoding; empty when the item is empty or cannot be encoded. The bytes may hold secrets
// of the item: the caller wipes them when they do.
Bytes Encode(const Item& item);
void Wipe(Bytes& bytes);

// Parses the first complete item of a range; bytes behind it are ignored. On failure the item
// is empty and `error` says why.
struct ParseResult {
    Item item;
    size_t used = 0;
    std::string error;
};
ParseResult Parse(ByteView bytes);
ParseResult Parse(const uint8_t* data, size_t len);

// Queries. Each looks through semantic tags in front of the item, so a tagged item answers as
// the item that it tags. A query on an item of another kind answers false, 0 or none.
const cbor_item_t* Untag(const cbor_item_t* item);
bool IsArray(const cbor_item_t* item);
bool IsMap(const cbor_item_t* item);
bool IsBstr(const cbor_item_t* item);
bool IsTstr(const cbor_item_t* item);
bool IsInt(const cbor_item_t* item);
size_t ArraySize(const cbor_item_t* item);
cbor_item_t* ArrayAt(const cbor_item_t* item, size_t index);
// The value of a map's entry whose key is the integer `label`, or none.
cbor_item_t* MapGet(const cbor_item_t* map, int64_t label);
// An integer's value; false when it is no integer or lies outside int64.
bool IntValue(const cbor_item_t* item, int64_t* value);
// A byte string's bytes; empty for anything else.
ByteView BstrValue(const cbor_item_t* item);

}  // namespace vcbor
