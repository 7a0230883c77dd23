// The process's binder state: its thread pool serving transactions from other processes.
#pragma once

#include <utils/RefBase.h>

namespace android::hardware {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();
    // Starts the pool's first thread (once).
    void startThreadPool();
    void setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool);
    [[noreturn]] void joinThreadPool();
};

}  // namespace android::hardware
