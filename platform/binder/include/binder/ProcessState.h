// The process's binder state: its thread pool serving transactions from other processes.
#pragma once

#include <cstddef>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();
    // Starts the pool's first thread (once).
    void startThreadPool();
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    void giveThreadPoolName() {}
};

}  // namespace android
