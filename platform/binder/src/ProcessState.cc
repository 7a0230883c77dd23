// The thread pool of a serving process, on the transport's endpoint.

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <platform/ipc/endpoint.h>

namespace android {

// Passes pool start, thread limit and joining on to the transport's single endpoint, and holds no
// pool state itself. Both singletons are created on first use and never freed; the IPCThreadState
// one is shared by the threads.
sp<ProcessState> ProcessState::self() {
    static sp<ProcessState>* s = new sp<ProcessState>(new ProcessState);
    return *s;
}

void ProcessState::startThreadPool() { platform::ipc::Endpoint::self().startThreadPool(); }

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    platform::ipc::Endpoint::self().setMaxThreads(maxThreads);
    return OK;
}

IPCThreadState* IPCThreadState::self() {
    static IPCThreadState* s = new IPCThreadState;
    return s;
}

void IPCThreadState::joinThreadPool(bool) { platform::ipc::Endpoint::self().joinThreadPool(); }

}  // namespace android
