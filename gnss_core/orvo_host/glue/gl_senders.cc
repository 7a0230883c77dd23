// The thirteen senders: each turns one extension-object request into one decoded TGT record
// and queues it for the daemon. Positions, access-point and cell identifiers are personal
// data: the log lines name the request, never those values.
#include <string.h>

#include "codec/osp_messages.h"
#include "glue/gl_target.h"
#include "lal/lal_router.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"

namespace {

// Packs requests from the extension objects into fixed-size records and passes them to
// LAL_SendBETP under protocol 3, each with its own message id. Most go through send_record, which
// holds the target lock while a lambda fills a zeroed record. The configuration text and the
// callback switch take the lock themselves, because they also change targetInfo. QevGNSSHalOpen
// must have run before any of them, since it sets up that lock.
constexpr unsigned kTgt = 3;
// Status of a record that carries real data. The error senders put a uint8_t cause in the same
// field, at most 0x00FF, so the two cannot be confused.
constexpr uint16_t kReport = 0xFF00;
constexpr uint16_t kNiMax = 1535;
// Upper limit for the entries written to one WLAN record; it also keeps the count within its
// uint8_t field.
constexpr int kWlanEntries = 64;

// Zero-fills the record, lets `fill` set its fields and queues it, all under the target lock.
template <typename Record, typename Fill>
void send_record(uint16_t msgid, Fill fill) {
    // Must not be called for a Record with constructors or owning members, as the memset below
    // overwrites it byte by byte.
    target_lock(&targetInfo.targetMutex);
    Record record;
    // The whole record is sent, so the fields a sender leaves alone go out as zero; the error
    // senders rely on this. Clearing by memset covers padding too, and no stack bytes are passed
    // on.
    memset(&record, 0, sizeof record);
    fill(record);
    LAL_SendBETP(&record, sizeof record, kTgt, msgid);
    target_unlock(&targetInfo.targetMutex);
}

// Splits a 64-bit value for records that hold it as two 32-bit fields: 0x0000001122334455 gives
// 0x00000011 here and 0x22334455 from low_half.
uint32_t high_half(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t low_half(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

// `available` is the size of the caller's string: a length above it copies no more than the
// string holds, and the rest of the record stays zero.
void QevGNSSSendNiMssage(const char* data, uint16_t length, uint32_t available) {
    log_uni_text_stated_source_util(7, "%s: New SUPL NI Message received. len=%d", "QevGNSSSendNiMssage", length);
    if (length > kNiMax) {
        length = kNiMax;
        log_uni_text_stated_source_util(6, "%s: Truncate large NI Message", "QevGNSSSendNiMssage");
    }
    // The length was cut first, so copy is at most 1535. With length 2000 and 1000 bytes
    // available, 1000 bytes are copied while r.length says 1535. Null data copies nothing.
    const uint32_t copy = data ? (length < available ? length : available) : 0;
    send_record<tgt_ni_message_t>(0x6703, [&](tgt_ni_message_t& r) {
        r.length = length;
        memcpy(r.data, data, copy);
    });
}

// Keeps the text in targetInfo.configText and sends that buffer at its full fixed size, whatever
// the length of the text.
void QevGNSSSetExtensionConfiguration(const char* text, int length) {
    log_uni_text_stated_source_util(7, "%s: size=%d", "QevGNSSSetExtensionConfiguration", length);
    // With the length at 0, both prefix tests below fail before memcmp could read a null text.
    if (length < 0 || !text) length = 0;
    // With the interface disabled, the platform service's own texts still pass.
    const bool accepted = config_int("GlueLayer_EnableGnssCfgInterface", 1) == 1 ||
                          (length >= 21 && memcmp(text, "#VRLGPS Configuration", 21) == 0) ||
                          (length >= 15 && memcmp(text, "windows_logging", 15) == 0);
    // A setting of 1, also the default, lets every text through. With any other value only a text
    // starting with one of the two prefixes goes on; the rest leave the stored text untouched.
    if (!accepted) {
        log_uni_text_stated_source_util(6, "%s: Update is Disabled, Ignoring...", "QevGNSSSetExtensionConfiguration");
        return;
    }
    target_lock(&targetInfo.targetMutex);
    // Without this, a short text would be followed by the tail of a longer earlier one, since the
    // full buffer is sent.
    memset(targetInfo.configText, 0, sizeof targetInfo.configText);
    // At most kGlConfigTextSize - 1 bytes are copied, so the last byte stays zero and the text is
    // terminated even when it is cut.
    memcpy(targetInfo.configText, text, length < kGlConfigTextSize - 1 ? length : kGlConfigTextSize - 1);
    LAL_SendBETP(targetInfo.configText, kGlConfigTextSize, kTgt, 0x6C04);
    target_unlock(&targetInfo.targetMutex);
}

void QevGNSSInjectLocxNLPInfo(uint16_t flags, double latitude, double longitude, double altitude,
                              float horizontalAccuracy, float verticalAccuracy, uint64_t time) {
    log_uni_text_stated_source_util(7, "%s: NLP message received", "QevGNSSInjectLocxNLPInfo");
    send_record<tgt_nlp_info_t>(0x0214, [&](tgt_nlp_info_t& r) {
        r.flags = flags;
        r.latitude = latitude;
        r.longitude = longitude;
        r.altitude = altitude;
        r.horizontal_accuracy = horizontalAccuracy;
        r.vertical_accuracy = verticalAccuracy;
        r.time = time;
        r.status = kReport;
    });
}

// Uses the record and message id of QevGNSSInjectLocxNLPInfo; only the status tells them apart. A
// cause of 3 sends status 3 with a zero position, which is therefore not a reading.
void QevGNSSInjectLocxNLPError(uint8_t cause) {
    log_uni_text_stated_source_util(7, "%s: NLP message received", "QevGNSSInjectLocxNLPError");
    send_record<tgt_nlp_info_t>(0x0214, [&](tgt_nlp_info_t& r) { r.status = cause; });
}

void QevGNSSInjectLocxUBPCapability(bool motion, bool secondary, bool adsSupport, bool support) {
    log_uni_text_stated_source_util(7, "%s: UBP_CAP message received", "QevGNSSInjectLocxUBPCapability");
    send_record<tgt_ubp_capability_t>(0x0314, [&](tgt_ubp_capability_t& r) {
        r.motion = motion;
        r.secondary = secondary;
        r.ads_support = adsSupport;
        r.support = support;
    });
}

void QevGNSSInjectLocxUBPInfo(uint8_t mask, uint32_t measurement) {
    log_uni_text_stated_source_util(7, "%s: bitMask=%x, sensorMeas=%u", "QevGNSSInjectLocxUBPInfo", mask, measurement);
    send_record<tgt_ubp_info_t>(0x0414, [&](tgt_ubp_info_t& r) {
        r.sensor_mask = mask;
        // The cast keeps the bits, so a measurement of 0xFFFFFFFF is stored as -1.
        r.measurement = static_cast<int32_t>(measurement);
        r.status = kReport;
    });
}

// Shares message 0x0414 with the UBP report; mask and measurement stay zero, and the cause takes
// the place of kReport.
void QevGNSSInjectLocxUBPError(uint8_t cause) {
    log_uni_text_stated_source_util(7, "%s: errorCause=%x", "QevGNSSInjectLocxUBPError", cause);
    send_record<tgt_ubp_info_t>(0x0414, [&](tgt_ubp_info_t& r) { r.status = cause; });
}

void QevGNSSInjectLocxWLANCapability(int meas, int wlanTypes, int64_t word, int apTypes, int wlanApAD,
                                     int additionalWLANMeas) {
    log_uni_text_stated_source_util(7, "%s: WLAN_CAP message received", "QevGNSSInjectLocxWLANCapability");
    send_record<tgt_wlan_capability_t>(0x0514, [&](tgt_wlan_capability_t& r) {
        r.meas = meas;
        r.wlan_types = wlanTypes;
        // The conversion to unsigned keeps the bit pattern, so a word of -1 gives 0xFFFFFFFF in
        // both halves.
        r.capability_high = high_half(static_cast<uint64_t>(word));
        r.capability_low = low_half(static_cast<uint64_t>(word));
        r.ap_types = apTypes;
        r.wlan_ap_ad = wlanApAD;
        r.additional_wlan_meas = additionalWLANMeas;
    });
}

void QevGNSSInjectLocxWLANInfo(const int64_t* identifiers, const int16_t* rssi, const int16_t* channels, int size) {
    log_uni_text_stated_source_util(7, "%s: WLAN_size=%d", "QevGNSSInjectLocxWLANInfo", size);
    // The three arrays are parallel and must each hold at least this many elements. A size of 70
    // sends the first 64 entries; a negative size sends none, but still as a report with status
    // kReport.
    const int count = size < 0 ? 0 : size > kWlanEntries ? kWlanEntries : size;
    log_uni_text_stated_source_util(7, "%s: wlan.wlanSize=%d", "QevGNSSInjectLocxWLANInfo", count);
    send_record<tgt_wlan_info_t>(0x0614, [&](tgt_wlan_info_t& r) {
        r.count = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) {
            r.entries[i].id_high = high_half(static_cast<uint64_t>(identifiers[i]));
            r.entries[i].id_low = low_half(static_cast<uint64_t>(identifiers[i]));
            r.entries[i].rssi = rssi[i];
            r.entries[i].channel = channels[i];
            log_uni_text_stated_source_util(7, "%s: idx=%d rssi=%d chnl=%d", "QevGNSSInjectLocxWLANInfo", i, rssi[i],
                                            channels[i]);
        }
        r.status = kReport;
    });
}

// An error goes out under the same id as the WLAN report, with a count of zero and the cause as
// its status.
void QevGNSSInjectLocxWLANError(uint8_t cause) {
    log_uni_text_stated_source_util(7, "%s: errorCause=%u", "QevGNSSInjectLocxWLANError", cause);
    send_record<tgt_wlan_info_t>(0x0614, [&](tgt_wlan_info_t& r) { r.status = cause; });
}

void QevGNSSInjectLocxLPPeComIEsCapability(uint8_t ipaddr, bool ass, bool loc, bool rel, uint8_t high, bool seg,
                                           bool ref, bool sch, bool access, bool segLoc) {
    log_uni_text_stated_source_util(7, "%s: COMM_CAP message received", "QevGNSSInjectLocxLPPeComIEsCapability");
    send_record<tgt_comm_capability_t>(0x0714, [&](tgt_comm_capability_t& r) {
        r.ip_address_type = ipaddr;
        r.assistance = ass;
        r.location = loc;
        r.relative_location = rel;
        r.high_accuracy_level = high;
        r.segmented_location = seg;
        r.reference = ref;
        r.scheduling = sch;
        r.access = access;
        r.segment_location = segLoc;
    });
}

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation

namespace vendor::vorlane::hardware::gnss::V2_1::implementation {

void QevGNSSSetRefLocation(const V2_1::IQevAGnssRil::QevAGnssRefLocation& location) {
    log_uni_text_stated_source_util(7, "%s: called", "QevGNSSSetRefLocation");
    const auto& cell = location.cellId;
    // The lambda refers to the caller's location instead of copying it, which works because
    // send_record runs it before returning.
    send_record<tgt_ref_location_t>(0x6A03, [&](tgt_ref_location_t& r) {
        r.type = location.type;
        r.mcc = cell.mcc;
        r.mnc = cell.mnc;
        r.lac = cell.lac;
        r.cid_high = high_half(cell.cid);
        r.cid_low = low_half(cell.cid);
        r.tac = cell.tac;
        r.pcid = cell.pcid;
        r.arfcn = cell.arfcn;
    });
    log_uni_text_stated_source_util(7, "%s: TYPE:%u MCC:%u MNC:%u", "QevGNSSSetRefLocation", location.type, cell.mcc,
                                    cell.mnc);
}

void QevGNSSEnableQevAGnssRilCallback(bool enable) {
    log_uni_text_stated_source_util(7, "%s: enabled=%d", "QevGNSSEnableQevAGnssRilCallback", enable);
    target_lock(&targetInfo.targetMutex);
    // The value is stored as well as sent because GlLalOpState sends it again under the same id
    // when the daemon link comes back. Holding the lock over both steps keeps such a resend from
    // using the old value after the new one went out.
    targetInfo.callbackEnable = enable;
    tgt_cb_enable_t record{};
    record.enable = static_cast<uint8_t>(targetInfo.callbackEnable);
    LAL_SendBETP(&record, sizeof record, kTgt, 0x6B03);
    target_unlock(&targetInfo.targetMutex);
}

}  // namespace vendor::vorlane::hardware::gnss::V2_1::implementation
