// The health-services test server: it checks every argument against the generated sample
// values and, once a listener is set, answers a flush by delivering every callback method to
// it, then asks the listener for its version and hash. Built once per package version.
#pragma once

#include "health_cases.h"

namespace healthtest {

namespace hs = ::aidl::vendor::tiskra_brennimar::healthservices;

// Registered name: descriptor and instance.
inline const char* kServiceName = "vendor.tiskra_brennimar.healthservices.IHealthServices/default";

class TestHealthServices : public healthcases::ExpectingHealthServices {
public:
    ::ndk::ScopedAStatus flush(int32_t requestId, const std::vector<hs::DataType>& dataTypes) override;
};

}  // namespace healthtest
