/*
 * Runs a service manager and the test service as child processes around one test, with a fresh
 * temporary folder as the root they share. The constructor works in stages and stops at the first
 * that fails, leaving ok_ false: folder, environment, manager, manager socket, service,
 * registration. The destructor copes with a start that stopped halfway, since unset pids stay at
 * -1 and an unset root_ stays empty.
 */
#include "processes.h"

#include <platform/ipc/service_registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

extern char** environ;

namespace hidltest {

namespace {
// Polls up to 500 times with 10 ms between tries, so it gives up after roughly five seconds.
bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
}  // namespace

ServiceProcesses::ServiceProcesses() {
    char tmpl[] = "/tmp/hidltest.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/dev");
    ::setenv("VENDOR_ROOT", root_.c_str(), 1);
    // VENDOR_ROOT has to be set by now, because spawn passes on environ as it is at that moment.
    manager_ = spawn(HWSERVICEMANAGER_PATH);
    std::string socket = platform::ipc::serviceManagerPath();
    if (manager_ < 0 || !waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    service_ = spawn(HIDLTEST_SERVICE_PATH);
    platform::ipc::BinderRef ref;
    ok_ = service_ >= 0 && waitFor([&] {
        return platform::ipc::registryGet("vendor.host.hidltest@1.0::ITest", "default", &ref) == 0;
    });
}

ServiceProcesses::~ServiceProcesses() {
    killService();
    if (manager_ > 0) {
        ::kill(manager_, SIGKILL);
        ::waitpid(manager_, nullptr, 0);
    }
    ::unsetenv("VENDOR_ROOT");
    if (!root_.empty()) std::filesystem::remove_all(root_);
}

void ServiceProcesses::killService() {
    if (service_ > 0) {
        ::kill(service_, SIGKILL);
        ::waitpid(service_, nullptr, 0);
        // Forgetting the reaped pid makes a second call, such as the destructor's, do nothing
        // instead of signalling a number the system may have reused.
        service_ = -1;
    }
}

pid_t ServiceProcesses::spawn(const char* path) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(path), nullptr};
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

}  // namespace hidltest
