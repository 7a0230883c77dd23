// Instrumentation hooks.

#include <hidl/HidlInstrumentor.h>
#include <sys/system_properties.h>

#include <mutex>

namespace android::hardware::details {
namespace {
// Keeps a process-wide list of instrumentation callbacks under gLock and gives each
// HidlInstrumentor its own copy while the property enables it. The constructor takes the first
// copy; a callback registered later reaches an existing object only when configureInstrumentation
// runs again.
std::mutex gLock;
std::vector<InstrumentationCallback>& registered() {
    static auto* v = new std::vector<InstrumentationCallback>;
    return *v;
}
}  // namespace

HidlInstrumentor::HidlInstrumentor(const std::string& package, const std::string& interface)
    : mInstrumentationLibPackage(package), mInterfaceName(interface) {
    configureInstrumentation(false);
}

HidlInstrumentor::~HidlInstrumentor() = default;

void HidlInstrumentor::configureInstrumentation(bool) {
    char value[PROP_VALUE_MAX];
    // An unset property yields an empty string, which counts as off and leaves the object's
    // callback list empty.
    __system_property_get("hal.instrumentation.enable", value);
    mEnableInstrumentation = std::string(value) == "true" || std::string(value) == "1";
    std::lock_guard<std::mutex> lock(gLock);
    mInstrumentationCallbacks = mEnableInstrumentation ? registered() : std::vector<InstrumentationCallback>{};
}

void HidlInstrumentor::registerInstrumentationCallback(const InstrumentationCallback& callback) {
    std::lock_guard<std::mutex> lock(gLock);
    registered().push_back(callback);
}

}  // namespace android::hardware::details
