// The glue user's LAL callbacks, on the LAL state thread: they decide what a daemon message
// means and queue a copy for the callback thread; they never call into the service. The
// daemon's messages are outside input: every copy is bounded by the received length.
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "config/lal_config.h"
#include "glue/gl_target.h"
#include "lal/lal_router.h"
#include "lal/lal_state_internal.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

namespace {

constexpr uint32_t kFaultTextOffset = 6;  // uint32 address, uint16 type
constexpr uint32_t kFaultTextSize = 1024;
constexpr uint32_t kDebugTextRecord = 516;
constexpr uint32_t kCivicRecord = 24;

// A zero-filled block of `size` bytes holding the first `size` bytes of data, at most `length`.
void* bounded_copy(const void* data, uint32_t length, uint32_t size) {
    void* block = calloc(1, size);
    if (block && data) memcpy(block, data, length < size ? length : size);
    return block;
}

void queue(void* block, int32_t id) { threaded_list_push(&lal_pending_cb, block, id); }

// Copies the field of `text` (`limit` characters at most) that ends at `stop` or at the end.
void take_field(const char* text, char stop, char* out, size_t limit) {
    size_t n = 0;
    while (text[n] && text[n] != stop && n < limit) ++n;
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// Reports come from the state thread and, on a CHPP link, from the CHPP work thread: the
// target record is read and written under its lock.
void GlLalOpState(const tBETP_COMMON_OPSTATE_tag* opstate) {
    if (!opstate) return;
    target_lock(&targetInfo.targetMutex);
    if (opstate->enabled) {
        const int32_t now = static_cast<int32_t>(time(nullptr));
        if (!(targetInfo.lastOpStateEnabled && now == targetInfo.lastOpStateTime)) {
            log_uni_text_stated_source_util(6, "Qev%s: isReconnect=%d qevAGnssRilCb=%d", "GlLalOpState",
                                            targetInfo.reconnect, targetInfo.callbackEnable);
            targetInfo.lastOpStateTime = now;
            if (targetInfo.reconnect) {
                const uint8_t enable = static_cast<uint8_t>(targetInfo.callbackEnable);
                LAL_SendBETP(&enable, 1, 3, 0x6B03);
            }
            targetInfo.reconnect = true;
        }
    }
    targetInfo.lastOpStateEnabled = static_cast<int8_t>(opstate->enabled);
    target_unlock(&targetInfo.targetMutex);
}

void GlBETPHandler(const void* data, unsigned length, unsigned proto, uint16_t msgid) {
    if (!(proto == 3 && msgid == 0x011A))
        log_uni_text_stated_source_util(7, "Qev%s: proto=%d msg_id=%x length=%d", "GlBETPHandler", proto, msgid,
                                        length);
    if (GlLalShouldMsgDiscarded(msgid, targetInfo.ifType)) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes) length = 0;
    switch (msgid) {
        case 0x0108:
            GlCommonFaultMsg(1, data, static_cast<int>(length), &lal_pending_cb);
            break;
        case 0x0114:
            queue(bounded_copy(data, length, 4), kGlCbLocationReq);
            break;
        case 0x011A:
            if (bytes) queue(bounded_copy(data, length, kDebugTextRecord), kGlCbDebugText);
            break;
        case 0x6A0A: {
            const int8_t enable = length ? static_cast<int8_t>(bytes[0]) : 0;
            log_uni_text_stated_source_util(6, "Qev%s: Received TARGET_REF_LOC_CID_REQ qevEnable=%d", "GlBETPHandler",
                                            enable);
            if (enable) queue(nullptr, kGlCbRefLocationReq);
            break;
        }
        case 0x7D0A:
            if (bytes && length) {
                const uint32_t count = bytes[0];
                const uint32_t have = length - 1 < count ? length - 1 : count;
                char* text = static_cast<char*>(calloc(1, count + 1));
                if (text) memcpy(text, bytes + 1, have);
                queue(text, kGlCbSuplNmea);
            }
            break;
        case 0x830A:
            queue(bounded_copy(data, length, kCivicRecord), kGlCbCivicAddress);
            log_uni_text_stated_source_util(6, "Qev%s: Received TARGET_GNSS_GET_CIVIC_ADDRESS", "GlBETPHandler");
            break;
        case 0x870A:
            log_uni_text_stated_source_util(6, "received TARGET_BIG_DATA_MSG TARGET msg");
            GlCommonFaultMsg(2, data, static_cast<int>(length), &lal_pending_cb);
            break;
        default:
            log_uni_text_stated_source_util(6, "Qev%s: received unknown/unhandled msg id: 0x%08x", "GlBETPHandler",
                                            msgid);
            break;
    }
}

void GlCommonFaultMsg(int kind, const void* data, int length, threaded_list_t* list) {
    char chip[LAL_CHIP_TYPE_TEXT_SIZE + 1] = {};
    strncpy(chip, lal_get_host_config()->device_cfg.chip_type, LAL_CHIP_TYPE_TEXT_SIZE);
    char hash[8] = {};
    strncpy(hash, lal_source_revision(), 7);
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) {
        log_uni_text_stated_source_util(3, "Vrl%s: error get local time just return", "GlCommonFaultMsg");
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t have = bytes && length > 0 ? static_cast<uint32_t>(length) : 0;
    // A terminated copy of the received text: the searches below never leave it.
    char text[kFaultTextSize + 1] = {};
    char description[kFaultTextSize] = {}, module[32] = {}, line[8] = {};
    if (kind == 1) {
        if (have > kFaultTextOffset) {
            const uint32_t n = have - kFaultTextOffset;
            memcpy(text, bytes + kFaultTextOffset, n < kFaultTextSize ? n : kFaultTextSize);
        }
        const char* comma = strrchr(text, ',');
        if (!comma) return;
        if (comma[1] == 'C') {
            take_field(text, '.', description, sizeof description - 1);
            strcpy(module, "UNKNOWN");
            strcpy(line, "UNKNOWN");
        } else if (comma[1] == 'D') {
            take_field(text, ',', description, sizeof description - 1);
            const char* second = strchr(text, ',');
            take_field(second + 1, ',', module, sizeof module - 1);
            const char* third = strchr(second + 1, ',');
            if (third) take_field(third + 1, ',', line, sizeof line - 1);
        }
    } else if (kind == 2) {
        if (have) memcpy(text, bytes, have < kFaultTextSize ? have : kFaultTextSize);
        take_field(text, '\0', description, sizeof description - 1);
        strcpy(module, "UNKNOWN");
        strcpy(line, "UNKNOWN");
    } else {
        log_uni_text_stated_source_util(3, "Vrl%s: unsupported msg just return", "GlCommonFaultMsg");
        return;
    }
    char* block = static_cast<char*>(calloc(1, kGlAssertTextSize));
    if (!block) return;
    // Formatted in full, then cut to the block (the description alone may fill it).
    char full[kGlAssertTextSize + kFaultTextSize];
    snprintf(full, sizeof full, "G,%02d-%02d-%04d %02d:%02d:%02d,%s %s.%s.%s_%s,%s,%s,%s;git_hash=%s;",
             local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, chip,
             "4", "12", "0", "44", module, line, description, hash);
    memcpy(block, full, strnlen(full, kGlAssertTextSize - 1));
    log_uni_text_stated_source_util(6, "Vrl%s: Received ASSERT_MSG message (%s)", "GlCommonFaultMsg", block);
    threaded_list_push(list, block, kGlCbAssert);
}

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation
