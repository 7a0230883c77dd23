#include "swd_transport.h"

#include <endian.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "km_wipe.h"
#include "log/km_log.h"

namespace {

// The record room of a buffer: what follows the length word, capped at the record maximum.
uint64_t record_room(const km_shared_buf* buf) {
    uint64_t room = buf->size - KM_SHARED_MEM_HEADER;
    return room < KM_SHARED_MEM_MAX_RECORD ? room : KM_SHARED_MEM_MAX_RECORD;
}

bool usable(const km_shared_buf* buf) {
    return buf && buf->buffer && buf->size >= KM_SHARED_MEM_HEADER;
}

}  // namespace

int shared_mem_get_buf_ptr(const km_shared_buf* buf, uint8_t** record, uint64_t* len) {
    if (!usable(buf)) return -1;
    auto* base = static_cast<uint8_t*>(buf->buffer);
    if (len) {
        // The word is read once; the client may change shared memory at any time.
        uint64_t word;
        memcpy(&word, base, sizeof(word));
        uint64_t value = le64toh(word);
        // Never past the record maximum, nor past the memory the client actually shared.
        if (value > record_room(buf)) return -1;
        *len = value;
    }
    if (record) *record = base + KM_SHARED_MEM_HEADER;
    return 0;
}

int shared_mem_set_len(const km_shared_buf* buf, uint64_t len) {
    if (!usable(buf) || len > record_room(buf)) return -1;
    auto* base = static_cast<uint8_t*>(buf->buffer);
    uint64_t word = htole64(len);  // little-endian, written in one store
    memcpy(base, &word, sizeof(word));
    return 0;
}

namespace {

// The encoding of an empty response carrying one error. Every request first answers with such
// a response so that one that never finishes still reads as a failure; its bytes never change,
// so they are built once.
struct empty_response {
    bool built;
    int32_t error;
    uint8_t* der;
    size_t len;
};
empty_response g_empty;

bool encode_response(KM_OUTDATA* out, bool empty, int32_t error, uint8_t** der, size_t* len) {
    if (!empty) return km_record_to_der(&KM_OUTDATA_type, out, der, len) && *len != 0;
    if (!g_empty.built || g_empty.error != error) {
        uint8_t* fresh = nullptr;
        size_t fresh_len = 0;
        if (!km_record_to_der(&KM_OUTDATA_type, out, &fresh, &fresh_len) || fresh_len == 0) return false;
        free(g_empty.der);
        g_empty = {true, error, fresh, fresh_len};
    }
    *der = g_empty.der;
    *len = g_empty.len;
    return true;
}

// The request being served between its empty response and its full one: where its response
// goes, and the length of the empty response the buffer holds meanwhile.
struct open_response {
    const KM_OUTDATA* out;
    km_shared_buf buf;
    size_t held;
};
open_response g_open;

// Where the last response that carried parked output had its bin0 contents. Responses of one
// client's successive updates have the same prefix, so the next output is written there; the
// first guess lies past any usual prefix, so that its output only moves down.
constexpr size_t kOutputAtGuess = 96;
size_t g_output_at = kOutputAtGuess;

// The response's bin0 when its bytes are output parked in the record area of `buf`.
km_asn1_string* parked_output(const KM_OUTDATA* out, const km_shared_buf* buf) {
    km_asn1_string* bin0 = out->bin0;
    if (!bin0 || !bin0->borrowed || bin0->length == 0) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(buf->buffer) + KM_SHARED_MEM_HEADER;
    auto at = reinterpret_cast<uintptr_t>(bin0->data);
    uint64_t room = record_room(buf);
    return at >= start && at - start <= room && bin0->length <= room - (at - start) ? bin0 : nullptr;
}

// Encodes a full response straight into the record area: responses carry the operation's
// output, and building them on the heap first would copy every byte twice more. The length
// word stays zero until the record is complete, so a client never reads a partial one.
bool encode_in_place(KM_OUTDATA* out, const km_shared_buf* buf, const km_asn1_string* parked, size_t* len) {
    uint8_t* record = nullptr;
    if (shared_mem_get_buf_ptr(buf, &record, nullptr) != 0) return false;
    km_cbb cbb;
    if (parked) {
        km_cbb_init_fixed_parked(&cbb, record, record_room(buf), parked->data, parked->length);
    } else {
        km_cbb_init_fixed(&cbb, record, record_room(buf));
    }
    bool ok = km_record_encode(&KM_OUTDATA_type, out, &cbb) && !cbb.failed && cbb.len != 0;
    if (ok && parked && km_cbb_parked_placed(&cbb)) g_output_at = cbb.parked_at;
    *len = cbb.len;
    return ok;
}

// Parked output the record could not carry where it lies (its prefix came out longer) becomes
// a copy of its own, and its bytes in the buffer are wiped: the response is built again.
bool unpark(km_asn1_string* parked) {
    uint8_t* at = parked->data;
    size_t n = parked->length;
    if (!km_asn1_string_set(parked, at, n)) return false;
    km_wipe(at, n);
    g_output_at = kOutputAtGuess;  // the next output is placed past the prefix again
    return true;
}

}  // namespace

uint8_t* swd_response_output_room(const KM_OUTDATA* out, size_t* len) {
    if (!out || g_open.out != out) return nullptr;
    uint8_t* record = nullptr;
    if (shared_mem_get_buf_ptr(&g_open.buf, &record, nullptr) != 0) return nullptr;
    size_t at = g_output_at > g_open.held ? g_output_at : g_open.held;
    uint64_t room = record_room(&g_open.buf);
    if (at >= room) return nullptr;
    *len = room - at;
    return record + at;
}

int swd_set_outdata(KM_OUTDATA* out, const km_shared_buf* buf, int32_t error, bool empty) {
    g_open = {};
    if (!usable(buf) || !out) return KM_ERROR_UNKNOWN_ERROR;
    memset(buf->buffer, 0, KM_SHARED_MEM_HEADER);
    bool err = km_ASN1_INTEGER_assign(&out->err, static_cast<uint32_t>(error));
    if (!err) KM_LOGE("%sKM_OUTDATA_new() failed");
    size_t len = 0;
    if (!(empty && err)) {
        km_asn1_string* parked = parked_output(out, buf);
        bool placed = encode_in_place(out, buf, parked, &len);
        if (!placed && parked && unpark(parked)) placed = encode_in_place(out, buf, nullptr, &len);
        if (placed) {
            if (shared_mem_set_len(buf, len) == 0) return 0;
            KM_LOGE("%sshared_mem fn failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    // The cached empty response, or a response that did not encode in place: the record is
    // built completely on the heap before anything is written, which also tells a response
    // too large for the buffer from one that cannot be encoded.
    uint8_t* der = nullptr;
    if (!encode_response(out, empty && err, error, &der, &len)) {
        KM_LOGE("%si2d_KM_OUTDATA() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint8_t* record = nullptr;
    bool placed = len <= record_room(buf) && shared_mem_get_buf_ptr(buf, &record, nullptr) == 0;
    if (placed) memcpy(record, der, len);
    if (der != g_empty.der) free(der);
    if (!placed) {
        KM_LOGE("%sshared_mem fn failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (shared_mem_set_len(buf, len) != 0) {
        KM_LOGE("%sshared_mem fn failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (empty) g_open = {out, *buf, len};
    return 0;
}
