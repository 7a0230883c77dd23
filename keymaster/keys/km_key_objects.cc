#include "keys/km_key_objects.h"

#include <cstring>
#include <iterator>

#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_clock.h"

namespace {

km_stack* g_key_objects;  // of KM_KEY_OBJECT; none while empty

// The key parameters an object's own checks read: the key's limits and the object's counters.
constexpr uint32_t kLimitTags[] = {KM_TAG_MAX_USES_PER_BOOT, KM_TAG_MIN_SECONDS_BETWEEN_OPS, KM_TAG_BLOB_USAGE_COUNT,
                                   KM_TAG_LAST_OPERATION_TIMESTAMP};

KM_KEY_OBJECT* object_at(int i) { return static_cast<KM_KEY_OBJECT*>(km_sk_value(g_key_objects, i)); }

bool has_single_max_uses(const KM_KEY_OBJECT* object) {
    return km_get_tag(object->par, KM_TAG_MAX_USES_PER_BOOT, 0, nullptr) == 1;
}

// Whether pruning may forget the object: nothing about it needs remembering any more.
bool object_droppable(KM_KEY_OBJECT* object) {
    if (!object->par) return true;
    // Runs after every request: the cheap in-use count goes first.
    return object->in_use == 0 && !has_single_max_uses(object) && key_object_validate_velocity(object) == 0;
}

// Makes room for one more object by dropping a random one among those that pruning could drop.
// Objects that hold a use count, a pending interval or a live operation are never chosen: dropping
// them would reset the key's limits.
int key_object_force_delete() {
    int n = km_sk_num(g_key_objects);
    if (n <= 0) {
        KM_LOGE("%sFailed sk_KM_KEY_OBJECT_num");
        return -1;
    }
    int candidates[KM_MAX_KEY_OBJECTS + 1];
    int count = 0;
    for (int i = 0; i < n && count <= KM_MAX_KEY_OBJECTS; i++) {
        KM_KEY_OBJECT* object = object_at(i);
        if (object && object_droppable(object)) candidates[count++] = i;
    }
    if (count == 0) {
        KM_LOGE("%sFailed to get key object");
        return -1;
    }
    uint32_t r;
    if (tz_generate_random(&r, sizeof(r)) != 0) {
        KM_LOGE("%sFailed to rand bytes");
        return -1;
    }
    KM_KEY_OBJECT_free(static_cast<KM_KEY_OBJECT*>(km_sk_delete(g_key_objects, candidates[r % count])));
    return 0;
}

KM_KEY_OBJECT* key_object_add(const km_asn1_string* id) {
    if (km_sk_num(g_key_objects) >= KM_MAX_KEY_OBJECTS && key_object_force_delete() != 0) {
        KM_LOGE("%sFailed to delete key");
        return nullptr;
    }
    KM_KEY_OBJECT* object = KM_KEY_OBJECT_new();
    km_asn1_string* copy = km_asn1_string_dup(id);
    if (!object || !copy || !km_sk_push(g_key_objects, object)) {
        km_asn1_string_free(copy);
        KM_KEY_OBJECT_free(object);
        return nullptr;
    }
    km_asn1_string_free(object->id);
    object->id = copy;
    return object;
}

// One bit per tag an object reads (by the tag's low bits): the key's other parameters, most of
// them, are passed over on the bit alone.
constexpr uint64_t tag_bit(uint32_t tag) { return uint64_t{1} << (tag & 63); }
constexpr uint64_t bits_of(const uint32_t* tags, size_t n) {
    uint64_t bits = 0;
    for (size_t i = 0; i < n; i++) bits |= tag_bit(tags[i]);
    return bits;
}
constexpr uint64_t kObjectReadBits = bits_of(kLimitTags, std::size(kLimitTags)) |
                                     bits_of(KM_TOKEN_CHECK_KEY_TAGS, std::size(KM_TOKEN_CHECK_KEY_TAGS));

bool object_reads(uint32_t tag) {
    if (!(kObjectReadBits & tag_bit(tag))) return false;
    for (uint32_t t : kLimitTags) {
        if (t == tag) return true;
    }
    for (uint32_t t : KM_TOKEN_CHECK_KEY_TAGS) {
        if (t == tag) return true;
    }
    return false;
}

// The parameters of a key that its object reads, in the key's order; none when the key holds a
// parameter whose tag cannot be read, as for a copy of the whole set. Most begins make an object
// that is dropped when the operation ends: copying the key's other parameters, which nothing
// reads from the object, cost more than the object's checks.
km_stack* object_params(const km_stack* par) {
    km_stack* kept = par ? km_sk_new_null() : nullptr;
    const int n = km_sk_num(par);
    for (int i = 0; kept && i < n; i++) {
        const auto* p = static_cast<const KM_PARAM*>(par->items[i]);
        uint32_t tag = km_param_tag(p);
        if (tag != 0 && !object_reads(tag)) continue;
        KM_PARAM* copy = tag != 0 ? km_dup_param(p) : nullptr;
        if (!copy || !km_sk_push(kept, copy)) {
            KM_PARAM_free(copy);
            km_param_set_free(kept);
            kept = nullptr;
        }
    }
    return kept;
}

int key_object_init_defaults(KM_KEY_OBJECT* object, const km_stack* par) {
    object->par = object_params(par);
    if (!object->par) return KM_ERROR_UNKNOWN_ERROR;
    uint32_t zero32 = 0;
    uint64_t zero64 = 0;
    if (km_add_tag(object->par, KM_TAG_BLOB_USAGE_COUNT, &zero32, 0) != 1 ||
        km_add_tag(object->par, KM_TAG_LAST_OPERATION_TIMESTAMP, &zero64, 0) != 1) {
        KM_LOGE("%sFailed to add default tag");
        // Without both counters the object would refuse the key for good; the next
        // deserialization starts again from the blob.
        km_param_set_free(object->par);
        object->par = nullptr;
        return KM_ERROR_UNKNOWN_ERROR;
    }
    object->in_use = 0;
    return 0;
}

// The object's two counters, read and rewritten at every begin from one pass over its set.
enum { kUsageCount, kLastOperation };
constexpr uint32_t kCounterTags[] = {KM_TAG_BLOB_USAGE_COUNT, KM_TAG_LAST_OPERATION_TIMESTAMP};

// Replaces the value of one of the object's counters. A counter the object holds once is
// rewritten in its entry, which reads the same as replacing the entry (km_modify_tag) at a
// fraction of the cost; anything else takes the general path. Neither way touches the entries of
// the other counter, so one scan serves both stores.
template <typename T>
int store_counter(km_stack* par, const km_tag_scan& counters, int k, T value) {
    KM_PARAM* entry = km_scanned_tag(&counters, k, nullptr) == 1 ? const_cast<KM_PARAM*>(counters.first[k]) : nullptr;
    if (entry && entry->i) {
        bool stored = sizeof(T) == sizeof(uint64_t) ? km_ASN1_INTEGER_set_u64(entry->i, value)
                                                    : km_ASN1_INTEGER_set(entry->i, static_cast<uint32_t>(value));
        if (stored) return 1;
    }
    return km_modify_tag(par, kCounterTags[k], &value);
}

}  // namespace

KM_KEY_OBJECT* key_objects_get(const km_asn1_string* id) {
    if (!g_key_objects) {
        g_key_objects = km_sk_new_null();
        if (!g_key_objects) {
            KM_LOGE("%ssk_KM_KEY_OBJECT_new_null() failed");
            return nullptr;
        }
    }
    for (int i = 0; i < km_sk_num(g_key_objects); i++) {
        KM_KEY_OBJECT* object = object_at(i);
        if (object && object->id && id && object->id->length == id->length &&
            (id->length == 0 || memcmp(object->id->data, id->data, id->length) == 0)) {
            return object;
        }
    }
    return nullptr;
}

int km_key_object_add(const KM_EKEY_BLOB* ekey, const KM_KEY_BLOB* key) {
    KM_PARAM* auth_tag = ekey ? km_get_km_param(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0) : nullptr;
    if (!auth_tag || !auth_tag->b) {
        KM_LOGE("%sFailed to get key auth tag from enc par");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    return km_key_object_add(auth_tag->b, ekey->enc_par, key);
}

int km_key_object_add(const km_asn1_string* id, const km_stack* enc_par, const KM_KEY_BLOB* key) {
    KM_KEY_OBJECT* object = key_objects_get(id);
    if (!object) {
        object = key_object_add(id);
        if (!object) {
            KM_LOGE("%sFailed to form object");
            return KM_ERROR_SECURE_HW_BUSY;
        }
    }
    bool decrypted = key != nullptr;
    if (decrypted && !object->par && key->par) {
        int r = key_object_init_defaults(object, key->par);
        if (r != 0) return r;
    }
    if (object->par) {
        int r = key_object_validate_velocity(object);
        if (r != 0) return r;
    }
    uint32_t increment = 0;
    if (km_get_tag(enc_par, KM_TAG_EKEY_BLOB_INC_USE_COUNT, 0, &increment) < 0) increment = 0;
    if (decrypted && object->par && km_key_object_set_operation_timestamp(object, increment) != 0) return KM_ERROR_UNKNOWN_ERROR;
    return decrypted ? 0 : KM_ERROR_INVALID_KEY_BLOB;
}

int key_object_validate_velocity(KM_KEY_OBJECT* object) {
    if (!object || !object->par) return -1;
    uint32_t limit = 0;
    if (km_get_tag(object->par, KM_TAG_MAX_USES_PER_BOOT, 0, &limit) == 1) {
        uint32_t usage = 0;
        if (km_get_tag(object->par, KM_TAG_BLOB_USAGE_COUNT, 0, &usage) != 1) {
            KM_LOGE("%sFailed to get blob usage count");
            return -1;
        }
        if (usage >= limit) {
            KM_LOGE("%sKey can not be used more than %u times.", limit);
            return KM_ERROR_KEY_MAX_OPS_EXCEEDED;
        }
    }
    uint32_t secs = 0;
    int n = km_get_tag(object->par, KM_TAG_MIN_SECONDS_BETWEEN_OPS, 0, &secs);
    if (n < 0) return KM_ERROR_UNKNOWN_ERROR;
    if (n == 0 || secs == 0) return 0;
    if (object->in_use != 0) {
        KM_LOGE("%sKey already in use");
        return KM_ERROR_SECURE_HW_BUSY;
    }
    uint64_t last = 0;
    if (km_get_tag(object->par, KM_TAG_LAST_OPERATION_TIMESTAMP, 0, &last) != 1) {
        KM_LOGE("%sFailed to get last opetation timestamp");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (last == 0) return 0;
    if (secs >= KM_MAX_MIN_SECONDS_BETWEEN_OPS) {
        KM_LOGE("%soverflow");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint64_t interval = static_cast<uint64_t>(secs) * 1000u;
    // A timestamp from the clock's far end cannot wrap the sum into an early allowance.
    if (last > UINT64_MAX - interval) return KM_ERROR_KEY_RATE_LIMIT_EXCEEDED;
    // The clock is read only for a key with an interval that started: pruning asks every
    // object after every request.
    return tz_get_uptime_ms() >= last + interval ? 0 : KM_ERROR_KEY_RATE_LIMIT_EXCEEDED;
}

int km_key_object_set_operation_timestamp(KM_KEY_OBJECT* object, uint32_t increment) {
    if (!object || !object->par) return -1;
    uint64_t now = tz_get_uptime_ms();
    km_tag_scan counters;
    km_scan_tags(object->par, kCounterTags, 2, &counters);
    uint32_t count = 0;
    if (km_scanned_tag(&counters, kUsageCount, &count) != 1) {
        KM_LOGE("%sFailed to get blob usage count");
        return -1;
    }
    if (increment) count++;
    if (store_counter(object->par, counters, kLastOperation, now) != 1 ||
        store_counter(object->par, counters, kUsageCount, count) != 1) {
        KM_LOGE("%sFailed to modify tag");
        return -1;
    }
    return 0;
}

int km_modify_key_usage(KM_OPERATION* operation, int release) {
    if (!operation || !operation->key_object) {
        KM_LOGE("%sFailed to get key object from operation!");
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    operation->key_object->in_use += release ? -1 : 1;
    return 0;
}

void km_key_objects_clean() {
    bool dropped = true;
    while (dropped && g_key_objects) {
        dropped = false;
        for (int i = 0; i < km_sk_num(g_key_objects); i++) {
            KM_KEY_OBJECT* object = object_at(i);
            if (object && !object_droppable(object)) continue;
            KM_KEY_OBJECT* removed = static_cast<KM_KEY_OBJECT*>(km_sk_delete(g_key_objects, i));
            if (!removed && object) {
                KM_LOGW("%sFailed to delete key object entry");
                return;
            }
            KM_KEY_OBJECT_free(removed);
            dropped = true;
            break;
        }
    }
    if (g_key_objects && km_sk_num(g_key_objects) == 0) {
        km_sk_free(g_key_objects);
        g_key_objects = nullptr;
    }
}

int km_key_objects_count() { return g_key_objects ? km_sk_num(g_key_objects) : 0; }

void km_key_objects_reset_for_testing() {
    for (int i = 0; i < km_sk_num(g_key_objects); i++) KM_KEY_OBJECT_free(object_at(i));
    km_sk_free(g_key_objects);
    g_key_objects = nullptr;
}

int km_modify_tag(km_stack* set, uint32_t tag, const void* value) {
    KM_PARAM* first = km_get_km_param(set, tag, 0);
    if (!first) return 0;
    uint32_t flags = first->flags;
    if (km_del_tag(set, tag) < 0) {
        KM_LOGE("%sFailed to delete tag");
        return -1;
    }
    return km_add_tag(set, tag, value, flags);
}
