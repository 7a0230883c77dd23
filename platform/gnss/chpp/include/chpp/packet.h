// CHPP's packets on the link: preamble "hC", a 6-byte header {flags, packet code, ack
// sequence, sequence, little-endian payload length}, the payload, and a CRC-32 of header and
// payload. One packet is at most 1280 bytes; a longer datagram travels in fragments (flag
// bit 0: more fragments follow). Packet code: attribute in the low nibble (1 reset, 2 reset
// acknowledgement), error in the high nibble. Used by both ends of the link.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define CHPP_PREAMBLE_0 0x68
#define CHPP_PREAMBLE_1 0x43
#define CHPP_PACKET_HEADER 6
#define CHPP_PACKET_OVERHEAD (2 + CHPP_PACKET_HEADER + 4)
#define CHPP_PACKET_MAX 1280
#define CHPP_PACKET_MAX_PAYLOAD (CHPP_PACKET_MAX - CHPP_PACKET_OVERHEAD)
#define CHPP_FLAG_MORE_FRAGMENTS 0x01
#define CHPP_ATTR_RESET 0x1
#define CHPP_ATTR_RESET_ACK 0x2

typedef uint32_t (*chpp_crc_fn)(uint32_t crc, const uint8_t* data, size_t len);

struct ChppPacket {
    uint8_t flags;
    uint8_t code;
    uint8_t ackSeq;
    uint8_t seq;
    uint16_t length;
    const uint8_t* payload;  // inside the parsed buffer
};

// Writes one packet into out (CHPP_PACKET_MAX bytes); its size, or 0 when the payload is
// too long.
static inline size_t chppPacketBuild(uint8_t* out, uint8_t flags, uint8_t code, uint8_t ackSeq, uint8_t seq,
                                     const uint8_t* payload, size_t length, chpp_crc_fn crc) {
    if (length > CHPP_PACKET_MAX_PAYLOAD) return 0;
    out[0] = CHPP_PREAMBLE_0;
    out[1] = CHPP_PREAMBLE_1;
    out[2] = flags;
    out[3] = code;
    out[4] = ackSeq;
    out[5] = seq;
    out[6] = static_cast<uint8_t>(length);
    out[7] = static_cast<uint8_t>(length >> 8);
    if (length) memcpy(out + 8, payload, length);
    const uint32_t c = crc(0, out + 2, CHPP_PACKET_HEADER + length);
    for (int i = 0; i < 4; i++) out[8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(c >> (8 * i));
    return CHPP_PACKET_OVERHEAD + length;
}

// Looks for one packet at the front of buf. Returns the bytes to drop from the front: a
// whole packet (*found set, or a bad one not set), junk before a preamble, or 0 when the
// packet there is not complete yet.
static inline size_t chppPacketParse(const uint8_t* buf, size_t len, ChppPacket* packet, bool* found, chpp_crc_fn crc) {
    *found = false;
    size_t start = 0;
    while (start + 1 < len && !(buf[start] == CHPP_PREAMBLE_0 && buf[start + 1] == CHPP_PREAMBLE_1)) start++;
    if (start > 0) return start;
    if (len < 2 + CHPP_PACKET_HEADER) return 0;
    const size_t length = static_cast<size_t>(buf[6] | buf[7] << 8);
    if (length > CHPP_PACKET_MAX_PAYLOAD) return 2;  // not a packet: skip its preamble
    if (len < CHPP_PACKET_OVERHEAD + length) return 0;
    const uint8_t* f = buf + 8 + length;
    const uint32_t sent = f[0] | f[1] << 8 | f[2] << 16 | static_cast<uint32_t>(f[3]) << 24;
    if (crc(0, buf + 2, CHPP_PACKET_HEADER + length) != sent) return 2;
    *packet = ChppPacket{buf[2], buf[3], buf[4], buf[5], static_cast<uint16_t>(length), buf + 8};
    *found = true;
    return CHPP_PACKET_OVERHEAD + length;
}
