// The entry object: its construction clears the glue state once per process; the first
// extension request of the process opens the HAL connection.
#include "hal/QevGnss.h"

#include <android/log.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "glue/gl_target.h"
#include "util/log/lal_log.h"

namespace vendor::vorlane::hardware::gnss::implementation {

namespace {

// Guards the one-time flags and the singletons across every QevGnss object: the per-object
// mutex alone would let two objects open the HAL twice.
pthread_mutex_t gOpenMutex = PTHREAD_MUTEX_INITIALIZER;

// The kernel's thread id, the number the platform log shows for a thread, which a pthread_self
// value is not.
int tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

// Both flags are read and set under gOpenMutex and go from false to true once; nothing here sets
// them back.
bool QevGnss::mQevGnssHalInitialized = false;
bool QevGnss::mQevGnssHalOpened = false;
// The static references keep the extension objects alive after the QevGnss that created them is
// gone. This one serves both AGnssRil getters.
sp<QevAGnssRil> QevGnss::mQevAGnssRil;
sp<V2_0::IQevGnssConfiguration> QevGnss::mQevGnssConf;
sp<V2_0::IQevGnssExtra> QevGnss::mQevGnssExtra;

// Creating an object does not open the HAL; that waits for the first getter call. The whole body
// runs under gOpenMutex, so a second object built at the same time waits until the first has
// finished the initialization.
QevGnss::QevGnss() {
    pthread_mutex_lock(&gOpenMutex);
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: CTR tid=%d init=%d", "QevGnss", tid(),
                        mQevGnssHalInitialized);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, because extension() takes this mutex itself: a thread that already holds it
    // through mutexLock() can still call a getter without blocking itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The first object logs init=0 and runs the initialization. A second one logs init=1 and skips
    // it, which keeps the glue state that is already in use.
    if (!mQevGnssHalInitialized) {
        V2_0::implementation::QevGNSSHalInit();
        mQevGnssHalInitialized = true;
    }
    pthread_mutex_unlock(&gOpenMutex);
}

// Releases just the per-object mutex, which no thread may hold at this point. The open HAL, the
// flags and the singletons belong to the process and stay.
QevGnss::~QevGnss() {
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: DTR tid=%d", "~QevGnss", tid());
    pthread_mutex_destroy(&mMutex);
}

void QevGnss::mutexLock() { pthread_mutex_lock(&mMutex); }
void QevGnss::mutexUnlock() { pthread_mutex_unlock(&mMutex); }

// Takes mMutex first and gOpenMutex second and releases them in reverse; other code needing both
// must keep that order. make runs with gOpenMutex held, and that mutex is not recursive, so make
// must not build a QevGnss or call a getter. A first request opens, initializes and creates; a
// first request for another extension only creates; a repeated one returns the existing object.
template <typename T, typename Make>
sp<T> QevGnss::extension(const char* method, sp<T>& singleton, bool short_text, Make make) {
    mutexLock();
    pthread_mutex_lock(&gOpenMutex);
    log_uni_text_stated_source_util(7, "QevGnss_2_1::%s: called open=%d", method, mQevGnssHalOpened);
    if (!mQevGnssHalOpened) {
        // A failed open is only logged: the objects still queue their messages.
        V2_0::implementation::QevGNSSHalOpen(7);
        // Set whatever the open returned, so later requests do not come back to this block.
        mQevGnssHalOpened = true;
        V2_0::implementation::QevGNSSInit();
    }
    if (!singleton) {
        singleton = make();
    } else {
        // Chooses the prefix of the log line and nothing else.
        if (short_text)
            log_uni_text_stated_source_util(7, "QevGnss::%s: not NULL", method);
        else
            log_uni_text_stated_source_util(7, "QevGnss_2_1::%s: not NULL", method);
    }
    // The extra reference is taken while the lock is held, so the caller never reads the shared
    // static unlocked.
    sp<T> out = singleton;
    pthread_mutex_unlock(&gOpenMutex);
    mutexUnlock();
    return out;
}

Return<void> QevGnss::getExtensionAGnssRil(getExtensionAGnssRil_cb _hidl_cb) {
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: Entry", "getExtensionAGnssRil");
    sp<QevAGnssRil> ril = extension("getExtensionAGnssRil", mQevAGnssRil, true,
                                    [] { return sp<QevAGnssRil>(new QevAGnssRil()); });
    __android_log_print(ANDROID_LOG_INFO, "GNSS_2_1", "%s: Exit", "getExtensionAGnssRil");
    // Called after extension() has released both mutexes, so a slow callback, or one that calls
    // another getter, blocks nobody.
    _hidl_cb(sp<V2_0::IQevAGnssRil>(ril));
    return ::android::hardware::Void();
}

Return<void> QevGnss::getExtensionGnssConfiguration(getExtensionGnssConfiguration_cb _hidl_cb) {
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: Entry", "getExtensionGnssConfiguration");
    sp<V2_0::IQevGnssConfiguration> conf =
        extension("getExtensionGnssConfiguration", mQevGnssConf, false, [] {
            return sp<V2_0::IQevGnssConfiguration>(new V2_0::implementation::QevGnssConfiguration());
        });
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: Exit", "getExtensionGnssConfiguration");
    _hidl_cb(conf);
    return ::android::hardware::Void();
}

Return<void> QevGnss::getExtensionExtra(getExtensionExtra_cb _hidl_cb) {
    __android_log_print(ANDROID_LOG_INFO, "IqevGNSS_2_1", "%s: Entry", "getExtensionExtra");
    sp<V2_0::IQevGnssExtra> extra = extension("getExtensionExtra", mQevGnssExtra, false, [] {
        return sp<V2_0::IQevGnssExtra>(new V2_0::implementation::QevGnssExtra());
    });
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: Exit", "getExtensionExtra");
    _hidl_cb(extra);
    return ::android::hardware::Void();
}

Return<void> QevGnss::getExtensionAGnssRil_2_1(getExtensionAGnssRil_2_1_cb _hidl_cb) {
    __android_log_print(ANDROID_LOG_INFO, "IQevGNSS_2_1", "%s: Entry", "getExtensionAGnssRil_2_1");
    // The same singleton as in getExtensionAGnssRil: whichever getter comes first creates it, and
    // the other hands out that object under its own interface version.
    sp<QevAGnssRil> ril = extension("getExtensionAGnssRil_2_1", mQevAGnssRil, false,
                                    [] { return sp<QevAGnssRil>(new QevAGnssRil()); });
    __android_log_print(ANDROID_LOG_INFO, "QevGNSS_2_1", "%s: Exit", "getExtensionAGnssRil_2_1");
    _hidl_cb(sp<V2_1::IQevAGnssRil>(ril));
    return ::android::hardware::Void();
}

}  // namespace vendor::vorlane::hardware::gnss::implementation
