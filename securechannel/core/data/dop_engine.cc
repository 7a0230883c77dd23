// securechannel: the data-protection engine behind the channel and pairing-operation commands.
// Each command is a row of dop_rules.cc; this file checks a row's arguments in the row's order
// and runs the form and step it names on the record the family's finder returns.
#include "core/data/dop_engine.h"

#include <openssl/crypto.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"
#include "core/crypto/digest.h"
#include "core/store/opstore.h"

const uint8_t dop_wrap_marker[DOP_MARKER_SIZE] = {'4', 'W', 'r', 'A', 'p', '@'};

namespace {

constexpr uint32_t kKeySize = 32;
constexpr uint32_t kEtmOverhead = DOP_IV_SIZE + DOP_COUNTER_SIZE + DOP_MAC_SIZE;       // 84
constexpr uint32_t kEtmTrailer = DOP_COUNTER_SIZE + DOP_MAC_SIZE;                      // 68
constexpr uint32_t kFreshHeader = DOP_IV_SIZE + DOP_BLOCK_SIZE;                       // 80
constexpr uint32_t kNoCounter = 0xFFFFFFFFu;

// The key and IV of one command, wiped however it ends.
struct work_buffer {
    uint8_t iv[DOP_IV_SIZE];
    uint8_t key[kKeySize];
    explicit work_buffer(const op_record* op) {
        std::memset(iv, 0, sizeof iv);
        std::memcpy(key, op->key, sizeof key);
    }
    ~work_buffer() { secure_wipe(this, sizeof *this); }
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
};

int32_t fail_at(int32_t status, int line) {
    log_error_record(LOG_LEVEL_ERROR, TVK_LOG_NAME, status, line, TVK_VERSION_TEXT, TVK_BASELINE_TEXT, "%s", "");
    return status;
}
#define FAIL(status) fail_at((status), __LINE__)

uint32_t challenge_len(uint32_t length) {
    return length < OP_CHALLENGE_SIZE ? length : OP_CHALLENGE_SIZE;
}

bool is_init(dop_step step) {
    return step == DOP_ENC_INIT || step == DOP_DEC_INIT;
}

bool is_encrypting(dop_step step) {
    return step == DOP_ENCRYPT || step == DOP_ENC_INIT || step == DOP_ENC_UPDATE || step == DOP_ENC_FINAL;
}

// Null pointers and the zero lengths a row refuses.
bool basics_ok(const dop_rule& r, const uint8_t* in, const uint32_t* in_len, const uint8_t* out,
               const uint32_t* out_len) {
    if (r.step == DOP_ENC_INIT) return out != nullptr;
    if (r.step == DOP_DEC_INIT) return in != nullptr;
    if (in == nullptr || in_len == nullptr || out == nullptr || out_len == nullptr) return false;
    if ((r.flags & DOP_F_NONZERO_INPUT) != 0 && *in_len == 0) return false;
    if ((r.flags & DOP_F_NONZERO_CAPACITY) != 0 && *out_len == 0) return false;
    return true;
}

// Capacity and the largest input: 1 or 0.
int32_t hard_limits(const dop_rule& r, uint32_t n, uint32_t capacity) {
    if (is_init(r.step)) return 1;
    if (r.capacity == DOP_CAP_COVERS && capacity < n + static_cast<uint32_t>(static_cast<int32_t>(r.cap_extra))) {
        return 0;
    }
    if (r.capacity == DOP_CAP_IN_FIELD && capacity > DOP_DATA_SIZE) return 0;
    return n > r.hard_max ? 0 : 1;
}

// The bands of short inputs and the soft maximum: 1, or the status the row gives.
int32_t band_limits(const dop_rule& r, uint32_t n) {
    if (is_init(r.step)) return 1;
    for (const dop_band& band : r.low) {
        if (n < band.below) return band.status;
    }
    if (r.soft_max != 0 && n > r.soft_max) return r.soft_status;
    return 1;
}

// Lengths and capacity: 1, or the status the row gives.
int32_t limits(const dop_rule& r, uint32_t n, uint32_t capacity) {
    const int32_t status = hard_limits(r, n, capacity);
    return status != 1 ? status : band_limits(r, n);
}

bool is_final(dop_step step) {
    return step == DOP_ENC_FINAL || step == DOP_DEC_FINAL;
}

// The receive counter moves to the accepted counter + 1, so a message is accepted once however
// far ahead it was. The largest counter has no successor and is refused.
// Departure: the reference adds 1 to the receive counter, so a message from ahead could be accepted again.
int32_t accept_counter(op_record* op, uint32_t counter) {
    if (counter < op->recv_counter || counter == kNoCounter) return FAIL(ST_REPLAYED);
    op->recv_counter = counter + 1;
    return 1;
}

// The end of an encrypt-then-MAC message of m bytes: the MAC computed over all but its last 64
// bytes (mac_ok the computation's result) must equal them, and the counter before them must be
// one the receive counter accepts. The computed MAC is wiped.
int32_t accept_message(op_record* op, int mac_ok, uint8_t* mac, const uint8_t* in, uint32_t m) {
    const bool same = mac_ok == 1 && CRYPTO_memcmp(mac, in + m - DOP_MAC_SIZE, DOP_MAC_SIZE) == 0;
    secure_wipe(mac, DOP_MAC_SIZE);
    if (mac_ok != 1) return FAIL(ST_HMAC_FAILED);
    if (!same) return FAIL(ST_TAG_MISMATCH);
    return accept_counter(op, rec_get_u32(in, m - kEtmTrailer));
}

// A decrypted one-shot plaintext: refused with a wiped output when marked, unless the caller
// re-wraps it.
int32_t release_plaintext(uint8_t* out, uint32_t length, bool accept_marker) {
    if (!dop_has_marker(out, length)) return 1;
    if (accept_marker) {
        TVK_ERROR(ST_MARKER_REFUSED);
        return 1;
    }
    secure_wipe(out, length);
    return FAIL(ST_MARKER_REFUSED);
}

// ---- one-shot -------------------------------------------------------------------------------

int32_t encrypt_oneshot(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t* in_len, uint8_t* out,
                        uint32_t* out_len) {
    const uint32_t n = *in_len;
    work_buffer w(op);
    if (rand_bytes(DOP_IV_SIZE, w.iv) != 1) return FAIL(ST_NO_RANDOM);
    std::memcpy(out, w.iv, DOP_IV_SIZE);
    if (r.kind == DOP_ETM) {
        if (n != 0 && crypt_aes256_gcm_encrypt(out + DOP_IV_SIZE, in, n, w.iv, w.key) != 1) {
            return FAIL(ST_ENCRYPT_FAILED);
        }
        rec_put_u32(out, DOP_IV_SIZE + n, op->send_counter);
        const uint32_t covered = DOP_IV_SIZE + n + DOP_COUNTER_SIZE;
        if (crypt_hmac_sha512(w.key, out, covered, out + covered) != 1) return FAIL(ST_HMAC_FAILED);
        op->send_counter += 1;
        *out_len = n + kEtmOverhead;
        return 1;
    }
    uint32_t header = DOP_IV_SIZE;
    if (r.kind == DOP_GCM_FRESH) {
        if (rand_bytes(DOP_BLOCK_SIZE, op->peer_challenge) != 1) return FAIL(ST_NO_RANDOM);
        op->peer_challenge_len = DOP_BLOCK_SIZE;
        std::memcpy(out + DOP_IV_SIZE, op->peer_challenge, DOP_BLOCK_SIZE);
        header = kFreshHeader;
    }
    uint32_t length = n;
    if (crypt_aes_gcm_encrypt(out + header, in, &length, w.iv, w.key, 256, op->peer_challenge,
                              challenge_len(op->peer_challenge_len)) != 1) {
        return FAIL(ST_ENCRYPT_FAILED);
    }
    *out_len = header + length;
    if ((r.flags & DOP_F_IN_LEN_PLUS_TAG) != 0) *in_len = n + DOP_GCM_TAG_SIZE;
    return 1;
}

int32_t decrypt_oneshot(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t m, uint8_t* out,
                        uint32_t* out_len, bool accept_marker) {
    work_buffer w(op);
    std::memcpy(w.iv, in, DOP_IV_SIZE);
    uint32_t plain = 0;
    if (r.kind == DOP_ETM) {
        uint8_t mac[DOP_MAC_SIZE];
        const int mac_ok = crypt_hmac_sha512(w.key, in, m - DOP_MAC_SIZE, mac);
        const int32_t accepted = accept_message(op, mac_ok, mac, in, m);
        if (accepted != 1) return accepted;
        plain = m - kEtmOverhead;
        *out_len = plain;
        if (plain != 0 && crypt_aes256_gcm_ctr_decrypt(in + DOP_IV_SIZE, out, plain, w.iv, w.key) != 1) {
            return FAIL(ST_DECRYPT_FAILED);
        }
    } else {
        const uint8_t* aad = op->own_challenge;
        uint32_t aad_len = challenge_len(op->own_challenge_len);
        uint32_t header = DOP_IV_SIZE;
        if (r.kind == DOP_GCM_FRESH) {
            std::memcpy(op->peer_challenge, in + DOP_IV_SIZE, DOP_BLOCK_SIZE);
            op->peer_challenge_len = DOP_BLOCK_SIZE;
            aad = op->peer_challenge;
            aad_len = DOP_BLOCK_SIZE;
            header = kFreshHeader;
        }
        plain = m - header;
        if (crypt_aes_gcm_decrypt(in + header, out, &plain, w.iv, w.key, 256, aad, aad_len) != 1) {
            return FAIL(ST_DECRYPT_FAILED);
        }
        *out_len = plain;
    }
    return release_plaintext(out, plain, accept_marker);
}

// ---- streams --------------------------------------------------------------------------------

int32_t encrypt_init(const dop_rule& r, op_record* op, uint8_t* header) {
    work_buffer w(op);
    if (rand_bytes(DOP_IV_SIZE, w.iv) != 1) return FAIL(ST_NO_RANDOM);
    std::memcpy(header, w.iv, DOP_IV_SIZE);
    const uint8_t* aad = nullptr;
    uint32_t aad_len = 0;
    if (r.kind == DOP_ETM) {
        if (crypt_hmac_sha512_init(&op->hmac_state, w.key, w.iv, DOP_IV_SIZE) != 1) return FAIL(ST_HMAC_FAILED);
    } else {
        if (r.kind == DOP_GCM_FRESH) {
            if (rand_bytes(DOP_BLOCK_SIZE, op->peer_challenge) != 1) return FAIL(ST_NO_RANDOM);
            op->peer_challenge_len = DOP_BLOCK_SIZE;
            std::memcpy(header + DOP_IV_SIZE, op->peer_challenge, DOP_BLOCK_SIZE);
        }
        aad = op->peer_challenge;
        aad_len = challenge_len(op->peer_challenge_len);
    }
    if (crypt_gcm_stream_encrypt_init(op, w.iv, w.key, aad, aad_len) != 1) return FAIL(ST_ENCRYPT_FAILED);
    return 1;
}

// The encrypt-then-MAC decryption runs AES-256-CTR from the GCM pre-counter block: the keystream
// the encryption used, with no GCM tag taking part.
int32_t decrypt_init(const dop_rule& r, op_record* op, const uint8_t* header) {
    work_buffer w(op);
    std::memcpy(w.iv, header, DOP_IV_SIZE);
    if (r.kind == DOP_ETM) {
        if (crypt_hmac_sha512_init(&op->hmac_state, w.key, w.iv, DOP_IV_SIZE) != 1) return FAIL(ST_HMAC_FAILED);
        if (crypt_stream_decrypt_init(op, CRYPT_MODE_CTR256_FROM_GCM, w.iv, w.key, nullptr, 0) != 1) {
            return FAIL(ST_DECRYPT_FAILED);
        }
        return 1;
    }
    const uint8_t* aad = op->own_challenge;
    uint32_t aad_len = challenge_len(op->own_challenge_len);
    if (r.kind == DOP_GCM_FRESH) {
        std::memcpy(op->peer_challenge, header + DOP_IV_SIZE, DOP_BLOCK_SIZE);
        op->peer_challenge_len = DOP_BLOCK_SIZE;
        aad = op->peer_challenge;
        aad_len = DOP_BLOCK_SIZE;
    }
    if (crypt_stream_decrypt_init(op, CRYPT_MODE_GCM256, w.iv, w.key, aad, aad_len) != 1) {
        return FAIL(ST_DECRYPT_FAILED);
    }
    return 1;
}

int32_t encrypt_update(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t n, uint8_t* out,
                       uint32_t* out_len) {
    if (crypt_gcm_stream_encrypt_update(op, out, in, n) != 1) return FAIL(ST_ENCRYPT_FAILED);
    if (r.kind == DOP_ETM && crypt_hmac_sha512_update(&op->hmac_state, out, n) != 1) return FAIL(ST_HMAC_FAILED);
    *out_len = n;
    return 1;
}

// The plaintext goes out before the tag or MAC is checked (at the final), and the wrap marker is
// not looked at: see dop_engine.h.
int32_t decrypt_update(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t n, uint8_t* out,
                       uint32_t* out_len) {
    if ((r.flags & DOP_F_IDLE_GIVES_ZERO) != 0 && op->cipher_ctx == nullptr) return FAIL(DOP_BAD_ARGUMENT);
    if (r.kind == DOP_ETM && crypt_hmac_sha512_update(&op->hmac_state, in, n) != 1) return FAIL(ST_HMAC_FAILED);
    if (crypt_stream_decrypt_update(op, in, out, n) != 1) return FAIL(ST_ENCRYPT_FAILED);
    *out_len = n;
    return 1;
}

int32_t encrypt_final(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t n, uint8_t* out,
                      uint32_t* out_len) {
    if (r.kind != DOP_ETM) {
        if (crypt_gcm_stream_encrypt_final(op, out, in, n) != 1) return FAIL(ST_ENCRYPT_FAILED);
        *out_len = n + DOP_GCM_TAG_SIZE;
        return 1;
    }
    if (crypt_gcm_stream_encrypt_final_untagged(op, out, in, n) != 1) return FAIL(ST_ENCRYPT_FAILED);
    rec_put_u32(out, n, op->send_counter);
    if (crypt_hmac_sha512_final(&op->hmac_state, out, n + DOP_COUNTER_SIZE, out + n + DOP_COUNTER_SIZE) != 1) {
        return FAIL(ST_HMAC_FAILED);
    }
    op->send_counter += 1;
    *out_len = n + kEtmTrailer;
    return 1;
}

int32_t etm_decrypt_final(op_record* op, const uint8_t* in, uint32_t m, uint8_t* out, uint32_t* out_len) {
    uint8_t mac[DOP_MAC_SIZE];
    const int mac_ok = crypt_hmac_sha512_final(&op->hmac_state, in, m - DOP_MAC_SIZE, mac);
    const int32_t accepted = accept_message(op, mac_ok, mac, in, m);
    if (accepted != 1) return accepted;
    const uint32_t plain = m - kEtmTrailer;
    *out_len = plain;
    // A last piece of counter and MAC alone has no byte to finish the cipher with.
    if (plain == 0 || crypt_stream_decrypt_final_untagged(op, in, out, plain) != 1) {
        return FAIL(ST_DECRYPT_FAILED);
    }
    return 1;
}

// A failed final leaves the client holding the plaintext of the updates: it must discard it.
int32_t decrypt_final(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t n, uint8_t* out,
                      uint32_t* out_len) {
    int32_t status = 1;
    if (r.kind == DOP_ETM) {
        status = etm_decrypt_final(op, in, n, out, out_len);
    } else if (crypt_stream_decrypt_final(op, in, out, n) != 1) {
        status = FAIL(ST_DECRYPT_FAILED);
    } else {
        *out_len = n - DOP_GCM_TAG_SIZE;
    }
    // A final ends its stream whatever it found.
    op_stream_release(op);
    return status;
}

void consume_challenge(op_record* op, dop_step step) {
    secure_wipe(is_encrypting(step) ? op->peer_challenge : op->own_challenge, OP_CHALLENGE_SIZE);
}

int32_t run_step(const dop_rule& r, op_record* op, const uint8_t* in, uint32_t* in_len, uint8_t* out,
                 uint32_t* out_len, bool accept_marker) {
    switch (r.step) {
        case DOP_ENCRYPT:
            return encrypt_oneshot(r, op, in, in_len, out, out_len);
        case DOP_DECRYPT:
            return decrypt_oneshot(r, op, in, *in_len, out, out_len, accept_marker);
        case DOP_ENC_INIT:
            return encrypt_init(r, op, out);
        case DOP_DEC_INIT:
            return decrypt_init(r, op, in);
        case DOP_ENC_UPDATE:
            return encrypt_update(r, op, in, *in_len, out, out_len);
        case DOP_DEC_UPDATE:
            return decrypt_update(r, op, in, *in_len, out, out_len);
        case DOP_ENC_FINAL:
            return encrypt_final(r, op, in, *in_len, out, out_len);
        case DOP_DEC_FINAL:
            return decrypt_final(r, op, in, *in_len, out, out_len);
    }
    return FAIL(DOP_BAD_ARGUMENT);
}

}  // namespace

bool dop_has_marker(const uint8_t* plaintext, uint32_t length) {
    return plaintext != nullptr && length >= DOP_MARKER_SIZE &&
           std::memcmp(plaintext, dop_wrap_marker, DOP_MARKER_SIZE) == 0;
}

op_record* dop_find_channel(int32_t handle) {
    uint8_t* record = nullptr;
    if (opstore_find(handle, &record) != 1 || record == nullptr) return nullptr;
    return reinterpret_cast<op_record*>(record + OPSTORE_OP_OFFSET);
}

int32_t dop_run(const dop_rule* rule, dop_finder* find, int32_t handle, const uint8_t* in, uint32_t* in_len,
                uint8_t* out, uint32_t* out_len, bool accept_marker) {
    if (rule == nullptr || find == nullptr) return FAIL(DOP_BAD_ARGUMENT);
    const dop_rule& r = *rule;
    op_record* op = nullptr;
    if (r.order == DOP_FIND_FIRST && (op = find(handle)) == nullptr) return FAIL(ST_NO_RECORD);
    int32_t status = basics_ok(r, in, in_len, out, out_len) ? 1 : DOP_BAD_ARGUMENT;
    const uint32_t n = in_len != nullptr ? *in_len : 0;
    const uint32_t capacity = out_len != nullptr ? *out_len : 0;
    if (status == 1 && r.order == DOP_CHECK_THEN_FIND) status = limits(r, n, capacity);
    if (status == 1 && r.order == DOP_CHECK_FIND_THEN_BANDS) status = hard_limits(r, n, capacity);
    if (status == 1 && op == nullptr && (op = find(handle)) == nullptr) return FAIL(ST_NO_RECORD);
    if (status == 1 && r.order == DOP_CHECK_FIND_THEN_BANDS) status = band_limits(r, n);
    if (status == 1 && (r.order == DOP_FIND_THEN_LIMITS || r.order == DOP_FIND_FIRST)) {
        status = limits(r, n, capacity);
    }
    if (status != 1) {
        // A final refused on a found record ends its stream all the same.
        if (op != nullptr && is_final(r.step)) op_stream_release(op);
        return FAIL(status);
    }

    status = run_step(r, op, in, in_len, out, out_len, accept_marker);
    if (status != 1 && (r.flags & DOP_F_WIPE_CAPACITY) != 0) {
        secure_wipe(out, capacity < DOP_DATA_SIZE ? capacity : DOP_DATA_SIZE);
    }
    // A challenge is used up once it authenticated a message (a marked plaintext included).
    const bool used = status == 1 || status == ST_MARKER_REFUSED;
    if (r.consume == DOP_WHENEVER_FOUND || (r.consume == DOP_ON_SUCCESS && used)) consume_challenge(op, r.step);
    return status;
}

int32_t dop_run_code(uint32_t code, dop_finder* find, int32_t handle, const uint8_t* in, uint32_t* in_len,
                     uint8_t* out, uint32_t* out_len, bool accept_marker) {
    return dop_run(dop_rule_for(code), find, handle, in, in_len, out, out_len, accept_marker);
}
