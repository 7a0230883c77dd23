// The glue state and the HAL connection: opened once per process, with the host
// configuration pointed at the GNSS daemon's local socket.
#include "glue/gl_target.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "config/lal_config.h"
#include "config/lal_filter.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"

// Holds the state shared by the senders, the LAL callbacks and the callback thread, and brings the
// daemon connection up in steps. QevGNSSHalInit resets the state, QevGNSSHalOpen records the
// interface type and creates the queue and the lock, and QevGNSSInit then opens the LAL session
// and starts the callback thread. That order matters, because QevGNSSInit begins by taking the
// lock. The service's callback objects are stored separately and can be replaced later.
tTargetInfo targetInfo;
// Filled by GlBETPHandler and GlCommonFaultMsg, emptied by GlAndroidCbThread, which frees the
// blocks.
threaded_list_t lal_pending_cb;

namespace {

constexpr const char* kBaseConfigPath = "/vendor/etc/gnss/gps.cfg";
constexpr int kTgtProto = 3;
constexpr int kCommonProto = 0;

int gettid_int() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

int target_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int target_trylock(pthread_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }
int target_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

// CLOCK_BOOTTIME goes on counting while the device is suspended. 2 s and 5 ns give 2000000005; a
// result of 0 means the clock could not be read.
extern "C" __attribute__((visibility("default"))) uint64_t getSystemTimeNS(void) {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Both callers run read_config first, so the debug_enable lookup below works on loaded settings.
int GlLalOverrideHostConfig(void) {
    lal_host_config_t* c = lal_get_host_config();
    c->user_config.num_ports = 0;
    c->device_cfg.type = LAL_DEVICE_TYPE_DAEMON;
    c->device_cfg.num_patches = 0;
    lal_port_config_t& port = c->device_cfg.data_port;
    // Clears what the port held before, and leaves the last byte of the name zero for the strncpy
    // below.
    memset(&port, 0, sizeof port);
    port.type = LAL_PORT_TCP;
    strncpy(port.name, "TCP", sizeof port.name - 1);
    // Port "0": the abstract local stream socket of the GNSS daemon.
    port.port.tcp.port = lal_config_keep_text(c, "0");
    port.port.tcp.host = lal_config_keep_text(c, "@GNSSND");
    if (config_int("debug_enable", 0) != 0) config_replace_db("memdump_name", "memdump_lib_gnss", 4);
    c->user_config.num_ports = 0;
    c->debug_console = 0;
    c->wakelock_name[0] = '\0';
    return 0;
}

int GlLalLogStart(void) {
    set_logger_src(17);
    read_config(check_for_custom_configfile(kBaseConfigPath));
    return GlLalOverrideHostConfig();
}

// Starts LAL and registers the two handlers under a name chosen by interface type: 5 to 8 give
// IQevGnssHal, 9 gives INestrelGnssHal, and others IGnssHal.
bool GlLalSessionOpen(int8_t ifType, void*, void (*opstate)(const tBETP_COMMON_OPSTATE_tag*),
                      void (*betp)(const void*, uint32_t, unsigned, uint16_t)) {
    static lal_registration_t record;  // the router keeps the pointer to the name
    record.name = ifType >= 5 && ifType <= 8 ? "IQevGnssHal" : ifType == 9 ? "INestrelGnssHal" : "IGnssHal";
    record.opstate_cb = opstate;
    record.osp_cb = nullptr;
    record.betp_cb = nullptr;
    read_config(check_for_custom_configfile(kBaseConfigPath));
    GlLalOverrideHostConfig();
    // On failure nothing has been registered yet, and the message handler is still unset in the
    // record.
    if (!LAL_Start(true)) return false;
    record.betp_cb = betp;
    lal_filter_t* filter = LAL_Init_Filter();
    // Narrows the filter to protocol 3 first; types 5 to 9 then get protocol 0 added back. In the
    // other order the narrowing would undo the addition.
    LAL_Filter_Allow_Only_PROTO(filter, kTgtProto);
    if (ifType >= 5 && ifType <= 9) LAL_UnFilter_PROTO(filter, kCommonProto);
    LAL_Register(&record, filter);
    log_uni_text_stated_source_util(6, "%s: LAL_Register complete name=%s", "GlLalSessionOpen", record.name);
    // Comes after LAL_Register, so the handlers are in place when the start is declared complete.
    LAL_StartCompleted();
    return true;
}

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

int QevGNSSHalInit(void) {
    // The three strong pointers are released first: zero-filling a live one would leak it.
    targetInfo.extraCb.clear();
    targetInfo.agnssRilCb_2_0.clear();
    targetInfo.agnssRilCb_2_1.clear();
    // Overwrites the mutex without destroying it, so no thread may be using the glue now. The lock
    // is not usable again until QevGNSSHalOpen initializes it.
    memset(&targetInfo.targetMutex, 0, sizeof targetInfo.targetMutex);
    memset(targetInfo.configText, 0, sizeof targetInfo.configText);
    targetInfo.ifType = 0;
    targetInfo.lalStarted = false;
    targetInfo.reconnect = false;
    targetInfo.cbThreadRunning = false;
    targetInfo.lastOpStateEnabled = 0;
    targetInfo.lastOpStateTime = 0;
    targetInfo.callbackEnable = 0;
    return 0;
}

int QevGNSSHalOpen(int8_t ifType) {
    log_uni_text_stated_source_util(7, "%s: called. tid=%d ifType=%d", "QevGNSSHalOpen", gettid_int(), ifType);
    // A nonzero type marks the HAL as open. After an open with 5, a call with 9 returns 0 and the
    // type stays 5; the lock and queue in use are not initialized again.
    if (targetInfo.ifType != 0) {
        log_uni_text_stated_source_util(6, "%s: HAL already opened", "QevGNSSHalOpen");
        return 0;
    }
    targetInfo.ifType = ifType;
    threaded_list_init(&lal_pending_cb);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that already holds the lock can enter another function that takes it
    // without blocking itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&targetInfo.targetMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    GlLalLogStart();
    return 0;
}

// May be called repeatedly: the two flags, read under the lock, keep a second call from opening
// another session or starting another thread.
int QevGNSSInit(void) {
    target_lock(&targetInfo.targetMutex);
    log_uni_text_stated_source_util(6, "%s: ifType=%d CBRunning=%d", "QevGNSSInit", targetInfo.ifType,
                                    targetInfo.cbThreadRunning);
    if (!targetInfo.lalStarted) {
        // lalStarted is still false on this path, so a later call tries to open the session again.
        if (!GlLalSessionOpen(targetInfo.ifType, nullptr, GlLalOpState, GlBETPHandler)) {
            log_uni_text_stated_source_util(3, "%s: LAL open failed", "QevGNSSInit");
            target_unlock(&targetInfo.targetMutex);
            return -1;
        }
        targetInfo.lalStarted = true;
        log_uni_text_stated_source_util(6, "%s: LAL open success", "QevGNSSInit");
    } else {
        log_uni_text_stated_source_util(6, "%s: LAL started already", "QevGNSSInit");
    }
    if (!targetInfo.cbThreadRunning) {
        targetInfo.cbThreadRunning = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, GlAndroidCbThread, nullptr) != 0) {
            log_uni_text_stated_source_util(3, "%s: Create GlAndroidCbThread failed", "QevGNSSInit");
            target_unlock(&targetInfo.targetMutex);
            return -1;
        }
        // No one joins this thread; once detached, its resources are released when it ends.
        pthread_detach(thread);
        log_uni_text_stated_source_util(6, "%s: Create GlAndroidCbThread thread", "QevGNSSInit");
    }
    target_unlock(&targetInfo.targetMutex);
    return 0;
}

void QevGNSSExtraInit(const ::android::sp<V2_0::IQevGnssExtraCallback>& callback) {
    log_uni_text_stated_source_util(7, "%s: called", "QevGNSSExtraInit");
    target_lock(&targetInfo.targetMutex);
    // Takes effect with the next queued item, when the callback thread takes its snapshot. A null
    // callback makes dispatch skip the messages meant for this object.
    targetInfo.extraCb = callback;
    target_unlock(&targetInfo.targetMutex);
}

void QevGNSSLocxInit(const ::android::sp<V2_0::IQevAGnssRilCallback>& callback) {
    log_uni_text_stated_source_util(7, "V2_0::%s: called", "QevGNSSLocxInit");
    target_lock(&targetInfo.targetMutex);
    targetInfo.agnssRilCb_2_0 = callback;
    // Clearing the other version in the same locked section means a snapshot never sees both,
    // which would send each location request twice.
    targetInfo.agnssRilCb_2_1.clear();
    target_unlock(&targetInfo.targetMutex);
}

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation

namespace vendor::vorlane::hardware::gnss::V2_1::implementation {

void QevGNSSLocxInit(const ::android::sp<V2_1::IQevAGnssRilCallback>& callback) {
    log_uni_text_stated_source_util(7, "V2_1::%s: called", "QevGNSSLocxInit");
    target_lock(&targetInfo.targetMutex);
    targetInfo.agnssRilCb_2_1 = callback;
    // Mirrors the V2_0 function: the last version registered is the one that gets the requests.
    targetInfo.agnssRilCb_2_0.clear();
    target_unlock(&targetInfo.targetMutex);
}

}  // namespace vendor::vorlane::hardware::gnss::V2_1::implementation
