// The callback thread: the only thread that calls the service's callback objects. It takes
// the queued items in order; the callback pointers are copied under the target lock, since
// binder threads may replace them at any time, and called outside it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "glue/gl_target.h"
#include "util/log/lal_log.h"

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

namespace {

// Takes each message queued on lal_pending_cb and turns it into calls on the service's callback
// objects. GlAndroidCbThread waits, pops one block with its id, hands both to dispatch and frees
// the block afterwards. For each item dispatch takes a fresh snapshot of the callback pointers,
// picks the call by id, and passes location requests on to location_request, which may make
// several calls for one item. A message whose callback is not registered is dropped without a
// retry.
struct Callbacks {
    ::android::sp<V2_0::IQevGnssExtraCallback> extra;
    ::android::sp<V2_0::IQevAGnssRilCallback> ril_2_0;
    ::android::sp<V2_1::IQevAGnssRilCallback> ril_2_1;
};

Callbacks snapshot() {
    target_lock(&targetInfo.targetMutex);
    // Copying the strong pointers adds a reference to each object, so one that a binder thread
    // replaces during a call lives until this copy goes away.
    Callbacks c{targetInfo.extraCb, targetInfo.agnssRilCb_2_0, targetInfo.agnssRilCb_2_1};
    target_unlock(&targetInfo.targetMutex);
    return c;
}

// The location request's flags, in the order the service is asked.
void location_request(V2_0::IQevAGnssRilCallback* cb, const char* version, const uint8_t* req) {
    log_uni_text_stated_source_util(6, "Qev%s(%s): LOCATIONX_REQ type=%x nlpTM=%d ubpTM=%d wlanTM=%d",
                                    "GlAndroidCbThread", version, req[0], req[1], req[2], req[3]);
    const char* fn = "GlAndroidCbThread";
    // The flag bits are independent, and one request can lead to several calls. With req[0] =
    // 0x21, bits 0x01 and 0x20 are set: the network location is requested with req[1], then the
    // common IEs capability, and nothing else.
    if (req[0] & 0x01) {
        cb->requestNetworkLocationCb(req[1]);
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_NLP_INFO_FLAG", fn);
    }
    if (req[0] & 0x20) {
        cb->requestLppeCommonIesCapabilityCb();
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_COMM_CAP_FLAG", fn);
    }
    if (req[0] & 0x02) {
        cb->requestUbpCapabilityCb();
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_UBP_CAP_FLAG", fn);
    }
    if (req[0] & 0x04) {
        cb->requestUbpInfoCb(req[2]);
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_UBP_INFO_FLAG", fn);
    }
    if (req[0] & 0x08) {
        cb->requestWifiCapabilityCb();
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_WLAN_CAP_FLAG", fn);
    }
    if (req[0] & 0x10) {
        cb->requestWifiScanCb(req[3]);
        log_uni_text_stated_source_util(6, "Qev%s: QMN_LPPE_REQ_WLAN_INFO_FLAG", fn);
    }
}

void dispatch(int32_t id, const uint8_t* data) {
    // The lock is already released when the calls below are made, so a slow service does not hold
    // up the senders or the state thread.
    const Callbacks cb = snapshot();
    switch (id) {
        case kGlCbRefLocationReq:
            if (cb.ril_2_1) {
                cb.ril_2_1->requestRefLocationCb();
                log_uni_text_stated_source_util(6, "Qev%s: requestRefLocationCb() sent", "GlAndroidCbThread");
            }
            break;
        case kGlCbLocationReq:
            if (!data) break;
            // Each QevGNSSLocxInit clears the other version's pointer, so at most one of these two
            // lines makes calls for a request.
            if (cb.ril_2_1) location_request(cb.ril_2_1.get(), "V2_1", data);
            if (cb.ril_2_0) location_request(cb.ril_2_0.get(), "V2_0", data);
            break;
        case kGlCbAssert:
            if (data && cb.extra) {
                // The search for the terminator stops at the size GlCommonFaultMsg allocates for
                // the block.
                const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), kGlAssertTextSize));
                log_uni_text_stated_source_util(6, "Vrl%s: serviceAssertMessageCb: %s", "GlAndroidCbThread", text.c_str());
                cb.extra->serviceAssertMessageCb(text);
            }
            break;
        case kGlCbDebugText:
            if (data && cb.extra) {
                uint16_t count;
                memcpy(&count, data + 2, sizeof count);  // uint8, pad, uint16 byte count, 512 bytes
                // The count comes from the daemon. A value of 600 is cut to 512, so the read ends
                // at byte 4 + 512 = 516, the size of the block GlBETPHandler queued.
                if (count > 512) count = 512;
                ::android::hardware::hidl_vec<::android::hardware::hidl_string> lines;
                lines.resize(1);
                lines[0] = std::string(reinterpret_cast<const char*>(data + 4), count);
                cb.extra->debug(::android::hardware::hidl_handle(), lines);
            }
            break;
        case kGlCbSuplNmea:
            if (data && cb.extra) {
                const std::string text(reinterpret_cast<const char*>(data));
                // The NMEA text carries the position: logged by its size only.
                log_uni_text_stated_source_util(6, "%s: ifType %d SUPL NMEA sent: %zu bytes", "GlAndroidCbThread",
                                                targetInfo.ifType, text.size());
                cb.extra->serviceAssertMessageCb(text);
            }
            break;
        default:
            break;
    }
}

}  // namespace

void* GlAndroidCbThread(void*) {
    log_uni_text_stated_source_util(6, "Qev%s: Starting", "GlAndroidCbThread");
    // A false return from the wait is the one way out of this loop and ends the thread.
    while (threaded_list_waitfordata(&lal_pending_cb)) {
        void* data = nullptr;
        int32_t id = 0;
        if (!threaded_list_pop(&lal_pending_cb, &data, &id)) {
            log_uni_text_stated_source_util(6, "Qev%s: threaded_list_pop() is FALSE", "GlAndroidCbThread");
            continue;
        }
        if (id != kGlCbDebugText)
            log_uni_text_stated_source_util(7, "Qev%s: pDataIsNull=%d uCbId=%d", "GlAndroidCbThread", data == nullptr,
                                            id);
        dispatch(id, static_cast<const uint8_t*>(data));
        // The queue hands over ownership of the block, so it is freed here whether or not a
        // callback took it. The reference location request has a null block, which free accepts.
        free(data);
    }
    log_uni_text_stated_source_util(6, "Qev%s: Exiting", "GlAndroidCbThread");
    return nullptr;
}

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation
