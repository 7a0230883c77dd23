// securechannel: one engine for the three protected message forms, serving both the channel data
// commands (records in the operation store) and the pairing operations' data commands (their own
// list). The forms, byte for byte:
//
//   encrypt-then-MAC   IV (16) || ct (n) || counter (u32 LE) || HMAC-SHA512 (64)   n + 84
//   GCM, fresh block   IV (16) || block (64) || ct (n) || tag (16)                 n + 96
//   GCM, challenge     IV (16) || ct (n) || tag (16)                               n + 32
//
// A stream cuts the same message: the encrypt init returns the header (IV, and the block for the
// fresh form), updates carry ciphertext, the final adds the tag (16 bytes, or counter and MAC).
//
// The two families differ only in their limits, their status codes and the order of their
// checks; each command is one row of the rule table (dop_rules.cc), so the engine is written once.
//
// Decrypted data that begins with the wrap marker may leave the application only wrapped for a
// target, and the one-shot decryptions enforce it: they check the tag or MAC first, then refuse
// a marked plaintext with ST_MARKER_REFUSED and a wiped output. Decrypting streams do not look
// at the marker: each update releases its plaintext before the final checks the tag or MAC, so
// a marker test there would judge unauthenticated bytes (one flipped ciphertext bit hides the
// marker, and the client flips it back) and would refuse honest marked streams. A decrypting
// stream therefore releases unauthenticated plaintext, which a client must discard when the
// final fails.
#pragma once

#include <cstdint>

#include "core/base/op_record.h"
#include "core/base/status.h"

constexpr int DOP_BAD_ARGUMENT = 0;

constexpr uint32_t DOP_IV_SIZE = 16;
constexpr uint32_t DOP_BLOCK_SIZE = 64;
constexpr uint32_t DOP_MAC_SIZE = 64;
constexpr uint32_t DOP_COUNTER_SIZE = 4;
constexpr uint32_t DOP_GCM_TAG_SIZE = 16;
constexpr uint32_t DOP_MARKER_SIZE = 6;

// "4WrAp@": data that may leave only wrapped for a target application.
extern const uint8_t dop_wrap_marker[DOP_MARKER_SIZE];

enum dop_kind : uint8_t { DOP_ETM, DOP_GCM_FRESH, DOP_GCM_CHALLENGE };

enum dop_step : uint8_t {
    DOP_ENCRYPT,  // one-shot
    DOP_DECRYPT,
    DOP_ENC_INIT,
    DOP_DEC_INIT,
    DOP_ENC_UPDATE,
    DOP_DEC_UPDATE,
    DOP_ENC_FINAL,
    DOP_DEC_FINAL,
};

// When the record is looked up, relative to the argument checks.
enum dop_order : uint8_t {
    DOP_CHECK_THEN_FIND,   // every check, then the lookup
    DOP_FIND_THEN_LIMITS,  // null and zero checks, lookup, then lengths and capacity
    DOP_CHECK_FIND_THEN_BANDS,  // every check but the short-input bands, lookup, then the bands
    DOP_FIND_FIRST,        // lookup before any check
};

// When a command consumes the challenge it authenticates (zeroes its bytes, keeps its length).
enum dop_consume : uint8_t { DOP_KEEP, DOP_ON_SUCCESS, DOP_WHENEVER_FOUND };

// How the output capacity (the output length word on entry) is checked with the limits.
enum dop_capacity : uint8_t {
    DOP_CAP_IGNORED,
    DOP_CAP_COVERS,    // at least input + cap_extra (u32 arithmetic, as the peers compute it), else 0
    DOP_CAP_IN_FIELD,  // at most the 8,192-byte output field, else 0
};

// Row flags.
constexpr uint8_t DOP_F_NONZERO_INPUT = 1;     // input length 0 gives 0 with the null checks
constexpr uint8_t DOP_F_NONZERO_CAPACITY = 2;  // capacity 0 gives 0 with the null checks
constexpr uint8_t DOP_F_IN_LEN_PLUS_TAG = 4;   // the input length word comes back as n + 16
constexpr uint8_t DOP_F_IDLE_GIVES_ZERO = 8;   // an update on an idle stream gives 0, not a failure
constexpr uint8_t DOP_F_WIPE_CAPACITY = 16;    // a failed decryption wipes the output up to the capacity

struct dop_band {
    uint16_t below;  // input lengths below this...
    int16_t status;  // ...give this status
};

struct dop_rule {
    uint16_t code;
    dop_kind kind;
    dop_step step;
    dop_order order;
    dop_consume consume;
    dop_capacity capacity;
    uint8_t flags;
    int16_t cap_extra;
    dop_band low[2];       // checked in order, after the capacity and the hard limit
    uint16_t hard_max;     // input lengths above give 0
    uint16_t soft_max;     // input lengths above (up to hard_max) give soft_status
    int16_t soft_status;
};

// The row of a command code, or null.
const dop_rule* dop_rule_for(uint32_t code);

// How a family finds the record a handle names; null when it names none. The engine logs and
// returns -18.
typedef op_record* dop_finder(int32_t handle);

// The channel family's finder: the op_record embedded in the stored channel record.
op_record* dop_find_channel(int32_t handle);

// Runs one command of the table. Inits take the header in `in` (decryption) or write it to `out`
// (encryption) and ignore the length words, which may be null. `accept_marker` lets a re-wrap
// command take a marked plaintext (logged only). The status is returned; the length words are
// written as the row's command writes them.
int32_t dop_run(const dop_rule* rule, dop_finder* find, int32_t handle, const uint8_t* in, uint32_t* in_len,
                uint8_t* out, uint32_t* out_len, bool accept_marker = false);

// By code: dop_run(dop_rule_for(code), ...). An unknown code gives 0.
int32_t dop_run_code(uint32_t code, dop_finder* find, int32_t handle, const uint8_t* in, uint32_t* in_len,
                     uint8_t* out, uint32_t* out_len, bool accept_marker = false);

// 1 when the plaintext begins with the wrap marker.
bool dop_has_marker(const uint8_t* plaintext, uint32_t length);
