/*
 * Joins the catalogue codec to the frame layer in both directions. Sending encodes straight into
 * the payload area of the output buffer and then wraps a frame around it, so no second buffer is
 * needed; the two decoders unwrap first and pass the payload to the codec where it lies. Protocols
 * above KAXO_PARSER_TGT have no codec step when sent, and SingleRawBetpToDecodedOSP refuses them.
 */
#include "betp/betp_send.h"

#include "codec/osp_codec.h"

extern "C" {

int betp_encode_frame(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid, unsigned direction,
                      uint8_t check_mode, uint8_t* frame_out, uint32_t capacity, uint32_t* frame_length_out,
                      int32_t sequence) {
    // The capacity test also guards the subtraction below, which would wrap for anything under 14.
    if (!frame_out || !frame_length_out || capacity < BETP_OVERHEAD_MAX) return OSP_ERR_OVERRUN;
    // Payload room in the frame buffer: the header, the trailer and the end marker take the
    // rest, and the length field holds 16 bits.
    const uint32_t room = capacity > BETP_FRAME_MAX ? 0xFFFFu : capacity - BETP_OVERHEAD_MAX;
    if (protocol <= KAXO_PARSER_TGT) {
        uint32_t payload_length = 0;
        int rc = KAXO_CODEC_OSP_Encode_Bounded(direction, osp_combined_id(protocol, msgid), structure, length,
                                               frame_out + BETP_HEADER_SIZE, room, &payload_length);
        if (rc) return rc;
        // The room is at most 65535, so a length the encoder keeps within it survives the 16-bit
        // cast.
        return BETP_Wrapper(protocol, check_mode, msgid, frame_out + BETP_HEADER_SIZE,
                            static_cast<uint16_t>(payload_length), frame_out, frame_length_out, sequence);
    }
    // Raw protocols carry the caller's bytes; they too must fit the frame buffer.
    if (length > room) return OSP_ERR_OVERRUN;
    const uint8_t mode = protocol == KAXO_PARSER_RAW4 ? BETP_CHECK_NONE : BETP_CHECK_CRC32;
    return BETP_Wrapper(protocol, mode, msgid, static_cast<const uint8_t*>(structure), static_cast<uint16_t>(length),
                        frame_out, frame_length_out, sequence);
}

bool SingleRawBetpToDecodedOSP(const uint8_t* frame, uint32_t length, void* structure_out,
                               uint32_t* structure_length_out) {
    betp_unwrapped_t r;
    if (BETP_Unwrapper_Ex(frame, length, BETP_MAX_PAYLOAD, &r, 0) != 0) return false;
    if (r.protocol > KAXO_PARSER_TGT) return false;
    uint32_t combined = osp_combined_id(r.protocol, r.msgid);
    return KAXO_CODEC_OSP_Decode(OSP_DIR_ANY, r.payload, r.length, &combined, structure_out, structure_length_out) == 0;
}

bool lal_interceptor_decode(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid, void* out,
                            uint32_t out_size) {
    betp_unwrapped_t r;
    if (!frame || BETP_Unwrapper_Ex(frame, length, BETP_MAX_PAYLOAD, &r, 0) != 0) return false;
    // The consumed count must equal the given length, so a frame followed by further bytes is
    // refused.
    if (r.protocol != proto || r.msgid != msgid || r.consumed != length) return false;
    const msg_structure_t* row = getMessageStructure_proto(proto, msgid, OSP_DIR_ANY, nullptr);
    // The decoder is not told out_size, so the size of the structure has to be checked before it
    // writes.
    if (!row || osp_structure_layout_size(row) > out_size) return false;
    uint32_t combined = osp_combined_id(proto, msgid);
    uint32_t decoded = 0;
    return KAXO_CODEC_OSP_Decode(OSP_DIR_ANY, r.payload, r.length, &combined, out, &decoded) == 0;
}

}  // extern "C"
