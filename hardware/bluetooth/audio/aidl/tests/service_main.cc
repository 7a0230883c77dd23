// The Bluetooth-audio provider factory as a service process of its own, served on the one
// thread that joins the pool.

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "recording_servers.h"

int main() {
    auto factory = ::ndk::SharedRefBase::make<btaudio_testing::RecordingFactory>();
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    if (AServiceManager_addService(factory->asBinder().get(), btaudio_testing::kFactoryName) != EX_NONE) return 1;
    ABinderProcess_joinThreadPool();
    return 0;
}
