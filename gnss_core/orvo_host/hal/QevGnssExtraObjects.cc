// The configuration-text and extra-callback objects, and the exported fetch entries the
// platform's GNSS service looks up by name after loading the library.
#include "glue/gl_target.h"
#include "hal/QevGnss.h"
#include "util/log/lal_log.h"

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

::android::hardware::Return<void> QevGnssConfiguration::setExtensionConfiguration(
    const ::android::hardware::hidl_string& config) {
    // The log gives the size and not the text itself.
    log_uni_text_stated_source_util(7, "QevGnssConfiguration::%s: size=%d", "setExtensionConfiguration",
                                    static_cast<int>(config.size()));
    // An empty text is not sent on, so it does not clear a configuration set earlier. The explicit
    // size spares the glue from relying on the terminator.
    if (!config.empty()) QevGNSSSetExtensionConfiguration(config.c_str(), static_cast<int>(config.size()));
    log_uni_text_stated_source_util(7, "QevGnssConfiguration::%s: Exit", "setExtensionConfiguration");
    return ::android::hardware::Void();
}

::android::hardware::Return<void> QevGnssExtra::setCallback(const ::android::sp<V2_0::IQevGnssExtraCallback>& callback) {
    log_uni_text_stated_source_util(7, "QevGnssExtra::%s: Called", "setCallback");
    // As with the AGnssRil callbacks, null is logged and ignored, and a callback registered before
    // remains.
    if (!callback) {
        log_uni_text_stated_source_util(7, "QevGnssExtra::%s: callback is NULL", "setCallback");
        return ::android::hardware::Void();
    }
    QevGNSSExtraInit(callback);
    return ::android::hardware::Void();
}

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation

using namespace vendor::vorlane::hardware::gnss;

// The caller adopts the returned raw pointer; the instance name is not used.
extern "C" __attribute__((visibility("default"))) V2_1::IQevGnss* HIDL_FETCH_IQevGnss(const char*) {
    // The constructor runs the process's one-time glue initialization if no QevGnss existed
    // before. Opening the HAL is left to the first getter.
    return new implementation::QevGnss();
}

// Builds a new object each time instead of returning the singleton held by QevGnss. The class has
// no fields, so both work on the same glue state.
extern "C" __attribute__((visibility("default"))) V2_1::IQevAGnssRil* HIDL_FETCH_IQevAGnssRil(const char*) {
    return new implementation::QevAGnssRil();
}

extern "C" __attribute__((visibility("default"))) V2_0::IQevGnssConfiguration* HIDL_FETCH_IQevGnssConfiguration(
    const char*) {
    return new V2_0::implementation::QevGnssConfiguration();
}

// Also a separate object from the one getExtensionExtra returns; a callback set on either reaches
// the glue through the same QevGNSSExtraInit call.
extern "C" __attribute__((visibility("default"))) V2_0::IQevGnssExtra* HIDL_FETCH_IQevGnssExtra(const char*) {
    return new V2_0::implementation::QevGnssExtra();
}
