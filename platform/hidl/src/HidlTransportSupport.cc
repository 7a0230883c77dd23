// The thread pool of a serving process, on the transport's endpoint.

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <platform/ipc/endpoint.h>

namespace android::hardware {

sp<ProcessState> ProcessState::self() {
    static sp<ProcessState> s(new ProcessState);
    return s;
}

void ProcessState::startThreadPool() { platform::ipc::Endpoint::self().startThreadPool(); }

// `maxThreads` counts every serving thread, the caller that joins included: (1, true) is the
// caller alone, and startThreadPool (which the runtime calls itself when a process hands out
// an object or a death link) then starts none.
void ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool) {
    platform::ipc::Endpoint::self().configureThreadPool(maxThreads, callerJoinsPool);
}

void ProcessState::joinThreadPool() { platform::ipc::Endpoint::self().joinThreadPool(); }

void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
    ProcessState::self()->setThreadPoolConfiguration(maxThreads, callerWillJoin);
}

void joinRpcThreadpool() { ProcessState::self()->joinThreadPool(); }

}  // namespace android::hardware
