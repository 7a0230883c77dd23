// The glue between the extension objects and the LAL: the one process-wide glue state
// (`targetInfo`), the HAL connection to the GNSS daemon, the messages the extension objects
// send and the callback queue that carries the daemon's messages to the service's callback
// objects. Binder threads enter through the senders and only queue; the callback thread is
// the only one that calls into the service.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <vendor/vorlane/hardware/gnss/2.0/IQevAGnssRilCallback.h>
#include <vendor/vorlane/hardware/gnss/2.0/IQevGnssExtraCallback.h>
#include <vendor/vorlane/hardware/gnss/2.1/IQevAGnssRil.h>
#include <vendor/vorlane/hardware/gnss/2.1/IQevAGnssRilCallback.h>

#include "util/host/lal_opstate.h"
#include "util/threaded_list.h"

inline constexpr int kGlConfigTextSize = 2048;

struct tTargetInfo {
    ::android::sp<::vendor::vorlane::hardware::gnss::V2_0::IQevGnssExtraCallback> extraCb;
    ::android::sp<::vendor::vorlane::hardware::gnss::V2_0::IQevAGnssRilCallback> agnssRilCb_2_0;
    ::android::sp<::vendor::vorlane::hardware::gnss::V2_1::IQevAGnssRilCallback> agnssRilCb_2_1;
    pthread_mutex_t targetMutex;
    char configText[kGlConfigTextSize];
    int8_t ifType;  // 0: not opened
    bool lalStarted;
    bool reconnect;
    bool cbThreadRunning;
    int8_t lastOpStateEnabled;
    int32_t lastOpStateTime;
    int8_t callbackEnable;
};

extern tTargetInfo targetInfo;
extern threaded_list_t lal_pending_cb;

// Callback ids of lal_pending_cb.
enum : int32_t {
    kGlCbRefLocationReq = 6,
    kGlCbLocationReq = 22,
    kGlCbAssert = 23,
    kGlCbDebugText = 29,
    kGlCbSuplNmea = 33,
    kGlCbCivicAddress = 34,
};
inline constexpr int kGlAssertTextSize = 1080;

int target_lock(pthread_mutex_t* mutex);
int target_trylock(pthread_mutex_t* mutex);
int target_unlock(pthread_mutex_t* mutex);

int GlLalLogStart(void);
int GlLalOverrideHostConfig(void);
bool GlLalSessionOpen(int8_t ifType, void* user, void (*opstate)(const tBETP_COMMON_OPSTATE_tag*),
                      void (*betp)(const void*, uint32_t, unsigned, uint16_t));
bool GlLalShouldMsgDiscarded(uint16_t msgid, int8_t ifType);
extern "C" uint64_t getSystemTimeNS(void);

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

int QevGNSSHalInit(void);
int QevGNSSHalOpen(int8_t ifType);
int QevGNSSInit(void);
void QevGNSSExtraInit(const ::android::sp<V2_0::IQevGnssExtraCallback>& callback);
void QevGNSSLocxInit(const ::android::sp<V2_0::IQevAGnssRilCallback>& callback);

void QevGNSSSendNiMssage(const char* data, uint16_t length, uint32_t available);
void QevGNSSSetExtensionConfiguration(const char* text, int length);
void QevGNSSInjectLocxNLPInfo(uint16_t flags, double latitude, double longitude, double altitude,
                              float horizontalAccuracy, float verticalAccuracy, uint64_t time);
void QevGNSSInjectLocxNLPError(uint8_t cause);
void QevGNSSInjectLocxUBPCapability(bool motion, bool secondary, bool adsSupport, bool support);
void QevGNSSInjectLocxUBPInfo(uint8_t mask, uint32_t measurement);
void QevGNSSInjectLocxUBPError(uint8_t cause);
void QevGNSSInjectLocxWLANCapability(int meas, int wlanTypes, int64_t word, int apTypes, int wlanApAD,
                                     int additionalWLANMeas);
void QevGNSSInjectLocxWLANInfo(const int64_t* identifiers, const int16_t* rssi, const int16_t* channels,
                               int size);
void QevGNSSInjectLocxWLANError(uint8_t cause);
void QevGNSSInjectLocxLPPeComIEsCapability(uint8_t ipaddr, bool ass, bool loc, bool rel, uint8_t high, bool seg,
                                           bool ref, bool sch, bool access, bool segLoc);

// The glue user's LAL callbacks and the callback thread.
void GlLalOpState(const tBETP_COMMON_OPSTATE_tag* opstate);
void GlBETPHandler(const void* data, unsigned length, unsigned proto, uint16_t msgid);
void GlCommonFaultMsg(int kind, const void* data, int length, threaded_list_t* list);
void* GlAndroidCbThread(void*);

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation

namespace vendor::vorlane::hardware::gnss::V2_1::implementation {

void QevGNSSLocxInit(const ::android::sp<V2_1::IQevAGnssRilCallback>& callback);
void QevGNSSSetRefLocation(const V2_1::IQevAGnssRil::QevAGnssRefLocation& location);
void QevGNSSEnableQevAGnssRilCallback(bool enable);

}  // namespace vendor::vorlane::hardware::gnss::V2_1::implementation
