// The recording GNSS extension service as a process of its own: registers its IQevGnss (and
// callback objects of its own) with the service manager and serves on one thread, the one that joins the
// pool.

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "recording.h"

int main() {
    using namespace gnss_aidl;
    sp<Journal> journal = new Journal;
    ::android::ProcessState::self()->setThreadPoolMaxThreadCount(0);
    auto sm = ::android::defaultServiceManager();
    if (sm->addService(String16(kServiceName), sp<RecordingGnss>(new RecordingGnss(journal))) != 0) return 1;
    // Callback objects of its own as well, so that clients can ask their version and hash.
    if (sm->addService(String16(kRilCallbackName),
                       sp<RecordingRilCallback>(new RecordingRilCallback(journal))) != 0 ||
        sm->addService(String16(kExtraCallbackName),
                       sp<RecordingExtraCallback>(new RecordingExtraCallback(journal))) != 0)
        return 1;
    ::android::IPCThreadState::self()->joinThreadPool();
}
