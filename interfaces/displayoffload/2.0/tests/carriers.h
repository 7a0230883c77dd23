// Proxies of both 2.0 interfaces over the in-process carrier every HIDL package's tests share,
// reaching the recording implementations through the stubs made by the factories the library
// registered, with every request kept for inspection.
#pragma once

#include <hidl/testing/in_process.h>
#include <platform/ipc/message.h>

#include <vector>

#include "recording.h"

namespace displayoffload_test {

using ::platform::hidl::testing::Capture;
using ::platform::hidl::testing::stubOf;

// A proxy reaching `impl` through the in-process carrier; `wire` (when given) keeps its requests.
sp<IDisplayOffload> inProcessProxy(const sp<IDisplayOffload>& impl, sp<Capture>* wire = nullptr);
sp<IDisplayOffloadNavigation> inProcessProxy(const sp<IDisplayOffloadNavigation>& impl, sp<Capture>* wire = nullptr);

struct InProcess {
    explicit InProcess(std::vector<Case> cases = makeScript());
    // Delivers a hand-made request straight to a stub, as a peer could send it.
    ::android::status_t send(const sp<::android::hidl::base::V1_0::IBase>& impl, uint32_t code,
                             const platform::ipc::Message& request, platform::ipc::Message* reply);

    Script script;
    sp<RecordingDisplayOffload> offload;
    sp<RecordingNavigation> navigation;
    sp<Capture> offloadWire;
    sp<Capture> navigationWire;
    Proxies proxies;
};

}  // namespace displayoffload_test
