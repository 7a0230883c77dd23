/*
 * Makes a flush the trigger for testing the listener: the base class checks the arguments, the
 * generated cases then run against the listener, and its version and hash are compared last.
 */
#include "health_test_service.h"

namespace healthtest {

::ndk::ScopedAStatus TestHealthServices::flush(int32_t requestId, const std::vector<hs::DataType>& dataTypes) {
    ::ndk::ScopedAStatus checked = ExpectingHealthServices::flush(requestId, dataTypes);
    std::shared_ptr<hs::IHealthServicesCallback> listener = received_callback();
    // Without a listener an accepted flush returns the base class's ok status and delivers
    // nothing.
    if (!checked.isOk() || !listener) return checked;
    // Each delivery waits for the client's reply; the first failure is the flush's answer.
    for (const healthcases::Case& c : healthcases::IHealthServicesCallbackCalls(listener, {})) {
        const std::string failed = c.run();
        // An empty string is a pass, so the loop goes on.
        if (!failed.empty())
            return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                static_cast<int32_t>(c.code), (c.name + ": " + failed).c_str());
    }
    int32_t version = 0;
    std::string hash;
    if (!listener->getInterfaceVersion(&version).isOk() || version != hs::IHealthServicesCallback::version ||
        !listener->getInterfaceHash(&hash).isOk() || hash != hs::IHealthServicesCallback::hash)
        return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(0, "listener version or hash");
    return ::ndk::ScopedAStatus::ok();
}

}  // namespace healthtest
