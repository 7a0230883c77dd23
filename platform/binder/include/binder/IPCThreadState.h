// The calling thread's binder state: joining the pool.
#pragma once

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();
    // Serves transactions on the calling thread until the process ends.
    [[noreturn]] void joinThreadPool(bool isMain = true);
    // Transactions are sent as they are made; nothing waits to be flushed.
    void flushCommands() {}
};

}  // namespace android
