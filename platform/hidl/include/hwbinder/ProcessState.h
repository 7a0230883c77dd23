// The process's binder state: its thread pool serving transactions from other processes.
#pragma once

#include <utils/RefBase.h>

namespace android::hardware {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();
    // Starts the pool (once), as far as the configuration allows: a process configured for one
    // thread that the caller joins gets no thread from it.
    void startThreadPool();
    void setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool);
    [[noreturn]] void joinThreadPool();
};

}  // namespace android::hardware
