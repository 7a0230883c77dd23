// An in-process carrier that shows each request to an observer before delivering it: tests read
// the code and interface token a proxy sends, the corpus tool saves the requests.
#pragma once

#include <hwbinder/Binder.h>
#include <platform/ipc/message.h>

#include <functional>

namespace displayoffload_test {

using RequestObserver = std::function<void(uint32_t code, const platform::ipc::Message& request)>;

// A binder for a proxy that reaches `stub` in this process through `observer`.
::android::sp<::android::hardware::IBinder> tappedBinder(const ::android::sp<::android::hardware::IBinder>& stub,
                                                        RequestObserver observer);

// The interface token at the start of a request.
std::string tokenOf(const platform::ipc::Message& request);

}  // namespace displayoffload_test
