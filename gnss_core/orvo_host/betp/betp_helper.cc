#include "betp/betp_helper.h"

#include "codec/osp_codec.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

#include <string.h>

namespace {

// The buffer never holds more than one incomplete frame of the largest size plus what one
// delivery brought: whatever cannot start a frame is dropped at once.
constexpr uint32_t kLargestFrame = 0xFFFFu + BETP_OVERHEAD_MAX;
constexpr uint32_t kDecodeBuffer = 0x10000;  // holds every catalogue row's structure

betp_helper_t* create(uint8_t kind, uint8_t direction, betp_raw_callback_t raw, betp_message_callback_t message,
                      uint8_t check_mode) {
    betp_helper_t* h = static_cast<betp_helper_t*>(ExCalloc(sizeof(betp_helper_t)));
    h->kind = kind;
    h->buffer = static_cast<uint8_t*>(ExMalloc(BETP_HELPER_INITIAL_CAPACITY));
    h->capacity = BETP_HELPER_INITIAL_CAPACITY;
    h->direction = direction;
    h->raw_callback = raw;
    h->message_callback = message;
    h->check_mode = check_mode;
    return h;
}

void reserve(betp_helper_t* h, uint32_t length) {
    const uint64_t needed = uint64_t(h->used) + length;
    if (needed <= h->capacity) return;
    // Grow in steps of 1024 bytes, as far as this delivery needs and no further than the
    // bound above.
    uint64_t capacity = (needed + BETP_HELPER_GROWTH_STEP - 1) / BETP_HELPER_GROWTH_STEP * BETP_HELPER_GROWTH_STEP;
    const uint64_t bound = uint64_t(kLargestFrame) + length;
    if (capacity > bound) capacity = needed > bound ? needed : bound;
    uint8_t* bigger = static_cast<uint8_t*>(ExMalloc(static_cast<size_t>(capacity)));
    memcpy(bigger, h->buffer, h->used);
    ExFree(h->buffer);
    h->buffer = bigger;
    h->capacity = static_cast<uint32_t>(capacity);
}

void drop_front(betp_helper_t* h, uint32_t n) {
    if (n > h->used) n = h->used;
    memmove(h->buffer, h->buffer + n, h->used - n);
    h->used -= n;
}

void deliver(betp_helper_t* h, const betp_unwrapped_t& r, void* context) {
    const uint8_t* frame = r.payload - BETP_HEADER_SIZE;
    if (h->raw_callback) h->raw_callback(frame, r.consumed - static_cast<uint32_t>(frame - h->buffer));
    if (!h->message_callback) return;
    const intptr_t extra = h->kind == BETP_HELPER_KIND_REMOTE_USER ? reinterpret_cast<intptr_t>(context) : r.sequence;
    if (r.protocol > KAXO_PARSER_TGT) {
        h->message_callback(r.payload, r.length, r.protocol, r.msgid, extra);
        return;
    }
    alignas(8) uint8_t decoded[kDecodeBuffer];
    uint32_t combined = osp_combined_id(r.protocol, r.msgid);
    uint32_t length = 0;
    int rc = KAXO_CODEC_OSP_Decode(h->direction, r.payload, r.length, &combined, decoded, &length);
    if (rc == 0) {
        h->message_callback(decoded, length, r.protocol, r.msgid, extra);
    } else if (rc != OSP_ERR_NO_MSGDEF) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "BETP Decode failed: %08x, MID:%d", rc, r.msgid);
    }
}

// Delivers every complete frame; stops at the first incomplete one (what lies before it is
// dropped: it can never become a frame) or after dropping the start of a bad one.
int process(betp_helper_t* helper, void* context) {
    for (;;) {
        betp_unwrapped_t r;
        const int rc = BETP_Unwrapper_Ex(helper->buffer, helper->used, BETP_MAX_PAYLOAD, &r, helper->check_mode);
        if (rc == 0) {
            deliver(helper, r, context);
            drop_front(helper, r.consumed);
            continue;
        }
        if (rc == BETP_ERR_INCOMPLETE) {
            drop_front(helper, r.consumed);
            return rc;
        }
        if (rc >= BETP_ERR_BAD_FRAME && rc <= BETP_ERR_LENGTH_CRC) {
            // The frame bytes are not dumped: payloads may carry positions.
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "BETP Helper retval %04x, %08x removing %d bytes, new len %d",
                                            rc, static_cast<unsigned>(reinterpret_cast<uintptr_t>(helper)),
                                            static_cast<int>(r.consumed), static_cast<int>(helper->used - r.consumed));
            drop_front(helper, r.consumed);
            return rc;
        }
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "BETP helper unhandled retval %04x, used: %d", rc,
                                        static_cast<int>(helper->used));
        helper->used = 0;  // never reached: the reader has no other results
        return BETP_ERR_INCOMPLETE;
    }
}

}  // namespace

extern "C" {

betp_helper_t* betp_helper_create(uint8_t direction, betp_raw_callback_t raw_callback,
                                  betp_message_callback_t message_callback, uint8_t check_mode) {
    return create(BETP_HELPER_KIND_DEVICE, direction, raw_callback, message_callback, check_mode);
}

betp_helper_t* betp_ruser_helper_create(uint8_t direction, betp_raw_callback_t raw_callback,
                                        betp_message_callback_t message_callback) {
    return create(BETP_HELPER_KIND_REMOTE_USER, direction, raw_callback, message_callback, 0);
}

void betp_helper_close(betp_helper_t* helper) {
    if (!helper) return;
    ExFree(helper->buffer);
    ExFree(helper);
}

void betp_ruser_helper_close(betp_helper_t* helper) { betp_helper_close(helper); }

void betp_helper_clear(betp_helper_t* helper) {
    if (helper) helper->used = 0;
}

void betp_helper_rx(betp_helper_t* helper, const uint8_t* data, uint32_t length, void* context) {
    if (!helper) return;
    // Bytes left behind by a bad frame of the last delivery are worked through first, so the
    // buffer holds at most one incomplete frame when this delivery is appended.
    while (process(helper, context) != BETP_ERR_INCOMPLETE) {
    }
    if (data && length) {
        reserve(helper, length);
        memcpy(helper->buffer + helper->used, data, length);
        helper->used += length;
    }
    process(helper, context);
}

}  // extern "C"
