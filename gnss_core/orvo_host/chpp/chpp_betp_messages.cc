// The two record layouts of the BETP client. Host to chip (command 2): 20-byte records each
// followed by its data, chained by offsets, 20 zero bytes after the last. Chip to host
// (command 3): 16-byte records chained by offsets until one is 0; every record header and
// its data must lie inside the notification, which they must use up exactly.
#include <string.h>

#include <chpp/memory.h>

#include "chpp/chpp_betp.h"

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// One command 3 record header at `at`, checked against the bytes there.
struct RecvRecord {
    uint16_t msgid, protocol;
    uint32_t sequence;
    uint16_t next, data_offset, data_length;
};

bool read_record(const uint8_t* records, size_t length, size_t at, RecvRecord* r) {
    if (at > length || length - at < CHPP_BETP_RECV_RECORD) return false;
    const uint8_t* p = records + at;
    *r = RecvRecord{get16(p), get16(p + 2), get32(p + 4), get16(p + 8), get16(p + 12), get16(p + 14)};
    return true;
}

}  // namespace

extern "C" {

bool chppSendGnssMessageConvert(const ChppBetpMessage* messages, uint32_t count, uint8_t** notification_out,
                                size_t* length_out) {
    if (!messages || count == 0 || !notification_out || !length_out) return false;
    size_t length = sizeof(ChppAppHeader) + CHPP_BETP_SEND_TRAILER;
    for (uint32_t i = 0; i < count; i++) {
        // Each record's offsets are 16 bits: a message whose record would not fit is refused.
        if (messages[i].length > 0xFFFFu - CHPP_BETP_SEND_RECORD) return false;
        length += CHPP_BETP_SEND_RECORD + messages[i].length;
    }
    auto* out = static_cast<uint8_t*>(chppMalloc(length));
    if (!out) return false;
    memset(out, 0, length);
    uint8_t* p = out + sizeof(ChppAppHeader);
    for (uint32_t i = 0; i < count; i++) {
        const ChppBetpMessage& m = messages[i];
        const bool last = i + 1 == count;
        const auto record = static_cast<uint16_t>(CHPP_BETP_SEND_RECORD + m.length);
        put16(p, m.msgid);
        put16(p + 2, m.protocol);
        put32(p + 4, m.length);
        put32(p + 8, m.sequence);
        put16(p + 12, last ? 0 : record);
        put16(p + 14, last ? 0 : static_cast<uint16_t>(CHPP_BETP_SEND_RECORD + messages[i + 1].length));
        put16(p + 16, CHPP_BETP_SEND_RECORD);
        put16(p + 18, static_cast<uint16_t>(m.length));
        if (m.length) memcpy(p + CHPP_BETP_SEND_RECORD, m.data, m.length);
        p += record;
    }
    *notification_out = out;
    *length_out = length;
    return true;
}

bool chppBetpParseHostMessages(const uint8_t* records, size_t length, ChppBetpMessage** messages_out,
                               uint32_t* count_out) {
    *messages_out = nullptr;
    *count_out = 0;
    // First pass: count the records, each header inside the bytes.
    uint32_t count = 0;
    size_t at = 0;
    for (;;) {
        RecvRecord r;
        if (!read_record(records, length, at, &r)) {
            CHPP_LOGE("BETP messages too short. Bytes left over=%zu", length > at ? length - at : 0);
            return false;
        }
        count++;
        if (r.next == 0) break;
        at += r.next;
    }
    auto* list = static_cast<ChppBetpMessage*>(chppMalloc(sizeof(ChppBetpMessage) * count));
    if (!list) {
        CHPP_LOG_OOM();
        return false;
    }
    // Second pass: each record with its data counts data offset + data length bytes.
    size_t left = length;
    at = 0;
    for (uint32_t i = 0; i < count; i++) {
        RecvRecord r;
        read_record(records, length, at, &r);
        const size_t used = static_cast<size_t>(r.data_offset) + r.data_length;
        if (used > left || used > length - at) {
            CHPP_LOGE("BETP messages too short. Bytes left over=%zu", left);
            chppFree(list);
            return false;
        }
        list[i] = ChppBetpMessage{r.msgid, r.protocol, r.data_length, r.sequence,
                                  const_cast<uint8_t*>(records + at + r.data_offset)};
        left -= used;
        at += r.next;
    }
    if (left != 0) {
        CHPP_LOGE("BETP messages too long. Bytes left over=%zu", left);
        chppFree(list);
        return false;
    }
    *messages_out = list;
    *count_out = count;
    return true;
}

}  // extern "C"
