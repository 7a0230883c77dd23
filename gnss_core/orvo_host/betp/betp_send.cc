#include "betp/betp_send.h"

#include "codec/osp_codec.h"
#include "lal/lal_log.h"
#include "util/ex_alloc.h"

namespace {

// The 64 KiB frame buffer of betp_encode_and_send, one per sending thread, made on the
// thread's first send and released when the thread ends. It is on the heap because callers
// include binder threads, whose stacks are not ours to size, and it is kept because a block
// of that size taken and returned for every message cost more than encoding a short one.
// A send callback that sends again on the same thread (a log line that is itself sent) finds
// it busy and gets a block of its own for that nested call. Code-load frames, larger than
// the buffer, take a block of their size for each send.
struct frame_buffer_t {
    uint8_t* bytes = nullptr;
    bool busy = false;
    ~frame_buffer_t() { ExFree(bytes); }
};
thread_local frame_buffer_t t_frame_buffer;

uint8_t* take_frame_buffer(uint32_t capacity) {
    frame_buffer_t& b = t_frame_buffer;
    if (b.busy || capacity != BETP_FRAME_BUFFER) return static_cast<uint8_t*>(ExMalloc(capacity));
    if (!b.bytes) b.bytes = static_cast<uint8_t*>(ExMalloc(BETP_FRAME_BUFFER));
    b.busy = true;
    return b.bytes;
}

void give_back_frame_buffer(uint8_t* frame) {
    frame_buffer_t& b = t_frame_buffer;
    if (frame == b.bytes) b.busy = false;
    else ExFree(frame);
}

}  // namespace

extern "C" {

int betp_encode_for_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         unsigned direction, uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence) {
    return betp_encode_for_send_in(protocol, structure, length, msgid, direction, frame_out, BETP_FRAME_BUFFER,
                                   frame_length_out, sequence);
}

int betp_encode_for_send_in(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                            unsigned direction, uint8_t* frame_out, uint32_t capacity, uint32_t* frame_length_out,
                            int32_t sequence) {
    if (!frame_out || !frame_length_out || capacity < BETP_OVERHEAD_MAX) return OSP_ERR_OVERRUN;
    // Payload room in the frame buffer: the header, the trailer and the end marker take the
    // rest, and the length field holds 16 bits.
    const uint32_t room = capacity > BETP_FRAME_MAX ? 0xFFFFu : capacity - BETP_OVERHEAD_MAX;
    if (protocol <= KAXO_PARSER_TGT) {
        uint32_t payload_length = 0;
        int rc = KAXO_CODEC_OSP_Encode_Bounded(direction, osp_combined_id(protocol, msgid), structure, length,
                                               frame_out + BETP_HEADER_SIZE, room, &payload_length);
        if (rc) return rc;
        return BETP_Wrapper(protocol, betp_check_mode_for_port(betp_device_port_type()), msgid,
                            frame_out + BETP_HEADER_SIZE, static_cast<uint16_t>(payload_length), frame_out,
                            frame_length_out, sequence);
    }
    // Raw protocols carry the caller's bytes; they too must fit the frame buffer.
    if (length > room) return OSP_ERR_OVERRUN;
    const uint8_t mode = protocol == KAXO_PARSER_RAW4 ? BETP_CHECK_NONE : BETP_CHECK_CRC32;
    return BETP_Wrapper(protocol, mode, msgid, static_cast<const uint8_t*>(structure), static_cast<uint16_t>(length),
                        frame_out, frame_length_out, sequence);
}

}  // extern "C"

namespace {

int encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid, betp_send_fn send,
                    unsigned direction, uint32_t capacity) {
    uint8_t* frame = take_frame_buffer(capacity);
    uint32_t frame_length = 0;
    int rc = betp_encode_for_send_in(protocol, structure, length, msgid, direction, frame, capacity, &frame_length,
                                     BETP_SEQ_NONE);
    if (rc) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Error encoding proto %d mid:%d sid:%d len %d, dir %d",
                                        static_cast<int>(protocol), msgid & 0xFF, msgid >> 8, static_cast<int>(length),
                                        static_cast<int>(direction));
    } else if (send) {
        send(frame, frame_length, protocol, msgid);
    }
    give_back_frame_buffer(frame);
    return rc;
}

}  // namespace

extern "C" {

int betp_encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         betp_send_fn send, unsigned direction) {
    return encode_and_send(protocol, structure, length, msgid, send, direction, BETP_FRAME_BUFFER);
}

int betp_encode_and_send_large(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                               betp_send_fn send, unsigned direction) {
    return encode_and_send(protocol, structure, length, msgid, send, direction, BETP_FRAME_MAX);
}

bool SingleRawBetpToDecodedOSP(const uint8_t* frame, uint32_t length, void* structure_out,
                               uint32_t* structure_length_out) {
    betp_unwrapped_t r;
    if (BETP_Unwrapper_Ex(frame, length, BETP_MAX_PAYLOAD, &r, 0) != 0) return false;
    if (r.protocol > KAXO_PARSER_TGT) return false;
    uint32_t combined = osp_combined_id(r.protocol, r.msgid);
    return KAXO_CODEC_OSP_Decode(OSP_DIR_ANY, r.payload, r.length, &combined, structure_out, structure_length_out) == 0;
}

}  // extern "C"
