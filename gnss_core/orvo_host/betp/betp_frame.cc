/*
 * Builds and parses BETP frames in buffers the caller owns, keeping no state between calls. The
 * writer settles the flags first, because they choose the trailer and are themselves covered by
 * the CRC-32, then lays the frame down front to back through one moving cursor. The reader hunts
 * for a start marker, checks what follows and hands back a pointer into the same buffer, so the
 * payload lasts no longer than those bytes do. Its consumed count tells the caller how much to
 * drop before calling again, on failure as well as success.
 */
#include "betp/betp_frame.h"

#include "util/betp_crc.h"

#include <string.h>

namespace {

constexpr uint8_t kStart0 = 0xA0, kStart1 = 0xA3;
constexpr uint8_t kEnd0 = 0xB0, kEnd1 = 0xB3;
// No search result can equal this: a start needs a byte after it, so its index stays below
// UINT32_MAX.
constexpr uint32_t kNone = UINT32_MAX;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Low byte first, the order the length has on the wire. Writer and reader share this, so both
// change together.
uint8_t length_crc8(uint16_t length) { return crc8(crc8(0, length & 0xFF), length >> 8); }

uint32_t frame_crc32(const uint8_t* from_length, uint32_t payload_length) {
    // Length, flags and message id (6 bytes), then the payload.
    return crc32_finalize(crc32_update(BETP_CRC32_INIT, from_length, payload_length + 6u));
}

uint32_t find_start(const uint8_t* buffer, uint32_t size, uint32_t from) {
    for (uint32_t i = from; i + 1 < size; i++) {
        if (buffer[i] == kStart0 && buffer[i + 1] == kStart1) return i;
    }
    return kNone;
}

}  // namespace

extern "C" {

uint8_t* BETP_Put_Unaligned_UINT8(uint8_t** cursor, uint8_t value) {
    *(*cursor)++ = value;
    return *cursor;
}

uint8_t* BETP_Put_Unaligned_UINT16(uint8_t** cursor, uint16_t value) {
    BETP_Put_Unaligned_UINT8(cursor, value & 0xFF);
    return BETP_Put_Unaligned_UINT8(cursor, value >> 8);
}

uint8_t* BETP_Put_Unaligned_UINT32(uint8_t** cursor, uint32_t value) {
    BETP_Put_Unaligned_UINT16(cursor, value & 0xFFFF);
    return BETP_Put_Unaligned_UINT16(cursor, value >> 16);
}

const uint8_t* BETP_Get_Unaligned_UINT8(const uint8_t** cursor, uint8_t* value) {
    *value = *(*cursor)++;
    return *cursor;
}

const uint8_t* BETP_Get_Unaligned_UINT16(const uint8_t** cursor, uint16_t* value) {
    *value = get16(*cursor);
    *cursor += 2;
    return *cursor;
}

const uint8_t* BETP_Get_Unaligned_UINT32(const uint8_t** cursor, uint32_t* value) {
    *value = get32(*cursor);
    *cursor += 4;
    return *cursor;
}

int BETP_Wrapper(unsigned protocol, uint8_t check_mode, uint16_t msgid, const uint8_t* payload, uint16_t length,
                 uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence) {
    if (!frame_out || !frame_length_out || (!payload && length != 0)) return 1;
    uint16_t flags = protocol & BETP_FLAG_PROTO_MASK;
    // A sequence number takes the place of the CRC-32 in mode 0: protocol 1 gives flags 0x4001
    // with one and 0x8001 without. In mode 2 both bits end up set, and the trailer then holds the
    // CRC-32, not the number.
    if (sequence != BETP_SEQ_NONE) {
        flags |= BETP_FLAG_SEQUENCE;
    } else if (check_mode == BETP_CHECK_CRC32) {
        flags |= BETP_FLAG_CRC32;
    }
    if (check_mode == BETP_CHECK_LENGTH_CRC) {
        flags |= static_cast<uint16_t>(length_crc8(length) << BETP_FLAG_LEN_CRC_SHIFT) | BETP_FLAG_CRC32;
    }
    uint8_t* p = frame_out;
    BETP_Put_Unaligned_UINT8(&p, kStart0);
    BETP_Put_Unaligned_UINT8(&p, kStart1);
    BETP_Put_Unaligned_UINT16(&p, length);
    BETP_Put_Unaligned_UINT16(&p, flags);
    BETP_Put_Unaligned_UINT16(&p, msgid);
    // The header is already written, so a payload overlapping the first eight bytes of frame_out
    // would be damaged by now. An encoder that wrote at offset 8 skips the copy.
    if (length && payload != p) memmove(p, payload, length);
    p += length;
    if (flags & BETP_FLAG_CRC32) {
        // Must follow the header and payload, as the checksum is read back from the frame: with
        // length 3 it covers 9 bytes from offset 2, and the whole frame comes to 17.
        BETP_Put_Unaligned_UINT32(&p, frame_crc32(frame_out + 2, length));
    } else if (flags & BETP_FLAG_SEQUENCE) {
        BETP_Put_Unaligned_UINT32(&p, static_cast<uint32_t>(sequence));
    }
    BETP_Put_Unaligned_UINT8(&p, kEnd0);
    BETP_Put_Unaligned_UINT8(&p, kEnd1);
    *frame_length_out = static_cast<uint32_t>(p - frame_out);
    return 0;
}

int BETP_Unwrapper_Ex(const uint8_t* buffer, uint32_t size, uint32_t max_payload, betp_unwrapped_t* result,
                      uint8_t check_mode) {
    betp_unwrapped_t scratch;
    if (!result) result = &scratch;
    memset(result, 0, sizeof *result);
    result->sequence = BETP_SEQ_NONE;
    if (!buffer || size == 0) return BETP_ERR_INCOMPLETE;

    // A start marker whose frame runs past the buffer may be false: the search goes on two
    // bytes further, and only a complete, valid frame found that way is taken. Otherwise the
    // first such start is where the caller keeps waiting. (A loop, not recursion: a buffer
    // of false starts must not cost stack.)
    uint32_t waiting_at = kNone;
    uint32_t from = 0;
    for (;;) {
        const uint32_t s = find_start(buffer, size, from);
        if (s == kNone) {
            if (waiting_at != kNone) {
                result->consumed = waiting_at;
            } else {
                // A last A0 may begin a marker.
                result->consumed = buffer[size - 1] == kStart0 ? size - 1 : size;
            }
            return BETP_ERR_INCOMPLETE;
        }
        if (size - s < BETP_HEADER_SIZE) {
            result->consumed = waiting_at != kNone ? waiting_at : s;
            return BETP_ERR_INCOMPLETE;
        }
        const uint16_t length = get16(buffer + s + 2);
        const uint16_t flags = get16(buffer + s + 4);
        const uint16_t msgid = get16(buffer + s + 6);
        int bad = 0;
        if (check_mode == BETP_CHECK_LENGTH_CRC && (flags & BETP_FLAG_CRC32) &&
            length_crc8(length) != ((flags >> BETP_FLAG_LEN_CRC_SHIFT) & 0xFF)) {
            bad = BETP_ERR_LENGTH_CRC;
        } else if (length > max_payload) {
            bad = BETP_ERR_BAD_FRAME;
        }
        const uint32_t trailer = (flags & (BETP_FLAG_CRC32 | BETP_FLAG_SEQUENCE)) ? BETP_TRAILER_SIZE : 0;
        // 64 bits keep the sum from wrapping when s is near the top of the 32-bit range; a wrapped
        // value could pass the size check below.
        const uint64_t end = uint64_t(s) + BETP_HEADER_SIZE + length + trailer;
        if (!bad && end + BETP_END_SIZE > size) {
            if (waiting_at == kNone) waiting_at = s;
            from = s + 2;
            continue;
        }
        // Testing bad first matters: for a rejected header, end may lie past the buffer.
        if (!bad && (buffer[end] != kEnd0 || buffer[end + 1] != kEnd1)) bad = BETP_ERR_BAD_FRAME;
        if (bad) {
            // Behind a waiting start, a bad candidate may be just payload bytes of that longer
            // frame, so it is not reported and nothing from the waiting start on is dropped.
            if (waiting_at != kNone) {
                result->consumed = waiting_at;
                return BETP_ERR_INCOMPLETE;
            }
            result->consumed = s + 2;  // a corrupt frame costs its start marker
            return bad;
        }
        if (flags & BETP_FLAG_CRC32) {
            if (frame_crc32(buffer + s + 2, length) != get32(buffer + s + BETP_HEADER_SIZE + length)) {
                if (waiting_at != kNone) {
                    result->consumed = waiting_at;
                    return BETP_ERR_INCOMPLETE;
                }
                // Both markers matched the length here, so the whole frame goes, not just its
                // start marker as above.
                result->consumed = static_cast<uint32_t>(end) + BETP_END_SIZE;
                return BETP_ERR_CRC32;
            }
        } else if (flags & BETP_FLAG_SEQUENCE) {
            result->sequence = static_cast<int32_t>(get32(buffer + s + BETP_HEADER_SIZE + length));
        }
        // Counted from the beginning of the buffer, so junk and any waiting start before s go too:
        // a 14-byte frame at s = 5 gives 19.
        result->consumed = static_cast<uint32_t>(end) + BETP_END_SIZE;
        result->protocol = static_cast<tKAXO_ParserType>(flags & BETP_FLAG_PROTO_MASK);
        result->msgid = msgid;
        result->payload = buffer + s + BETP_HEADER_SIZE;
        result->length = length;
        return 0;
    }
}

int BETP_Unwrapper(const uint8_t* buffer, uint32_t size, uint32_t max_payload, betp_unwrapped_t* result) {
    return BETP_Unwrapper_Ex(buffer, size, max_payload, result, 0);
}

void betp_remove_sequence_number(uint8_t* frame, uint32_t* frame_length_inout) {
    if (!frame || !frame_length_inout || *frame_length_inout < BETP_OVERHEAD_MAX) return;
    uint16_t flags = get16(frame + 4);
    if (!(flags & BETP_FLAG_SEQUENCE)) return;
    flags &= static_cast<uint16_t>(~BETP_FLAG_SEQUENCE);
    frame[4] = flags & 0xFF;
    frame[5] = flags >> 8;
    if (!(flags & BETP_FLAG_CRC32)) {
        *frame_length_inout -= BETP_TRAILER_SIZE;
        // With length 3 the frame shrinks from 17 to 13 bytes, and the end marker lands on offsets
        // 11 and 12, over the old trailer.
        frame[*frame_length_inout - 2] = kEnd0;
        frame[*frame_length_inout - 1] = kEnd1;
    }
}

}  // extern "C"
