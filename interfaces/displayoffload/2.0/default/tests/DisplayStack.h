// The host device's display stack for one test: the service manager and the display-offload
// service as processes of their own, in the test's $VENDOR_ROOT.
#pragma once

#include <sys/types.h>

#include <string>

namespace displayoffload_test {

// Starts `path` with its standard error written to `errorFile` (inherited when empty).
pid_t startProcess(const char* path, const std::string& errorFile = "");
void stopProcess(pid_t pid);
// Polls `ready` every 10 ms for up to five seconds.
template <typename F>
bool eventually(F ready);

class DisplayStack {
public:
    DisplayStack();   // starts both; ok() once the service is registered
    ~DisplayStack();  // ends both
    bool ok() const { return ok_; }
    pid_t managerPid() const { return manager_; }
    pid_t servicePid() const { return service_; }

private:
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace displayoffload_test

#include <chrono>
#include <thread>

template <typename F>
bool displayoffload_test::eventually(F ready) {
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
}
