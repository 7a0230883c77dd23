// Every method of the package once, with arguments that show their order and range: the
// round-trip table of the tests, the callbacks the recording service calls back, and the
// seeds of the fuzz target.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "recording.h"

namespace gnss_aidl {

// Both ends of a conversation as the caller sees them.
struct Peers {
    sp<IQevGnss> gnss;
    sp<IQevAGnssRil> ril;
    sp<IQevGnssConfiguration> configuration;
    sp<IQevGnssExtra> extra;
    sp<IQevAGnssRilCallback> rilCallback;  // the client's objects, as sent and as received
    sp<IQevGnssExtraCallback> extraCallback;
};

struct Call {
    const char* interface;
    const char* method;
    uint32_t code;
    bool callback;  // called by the server, back to the client
    std::function<Status(Peers&)> call;
    std::string arrived;  // the receiver's journal line
};

// In declaration order: IQevGnss, IQevAGnssRil, IQevGnssConfiguration, IQevGnssExtra, then
// the callbacks.
const std::vector<Call>& calls();

// The sample values the table sends.
QevNetworkLocation sampleLocation();
QevWlanCapability sampleWlanCapability();
QevCommonIesCapability sampleCommonIes();
QevAGnssRefLocation sampleRefLocation();

}  // namespace gnss_aidl
