/*
 * Spawns a service manager, waits for its socket, then spawns the service and polls the registry
 * until each descriptor resolves. VENDOR_ROOT is set before the first spawn because a child gets
 * its environment at that moment. A failed step returns early with ok_ still false, and the
 * destructor ends whatever had been started.
 */
#include "service_processes.h"

#include <platform/ipc/service_registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace displayoffload_test {

namespace {

pid_t start(const char* path) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(path), nullptr};
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

void stop(pid_t pid) {
    // -1 marks a process that was not started; passed on to kill it would signal every process the
    // user may signal, and 0 the caller's own group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Polls `ready` for up to five seconds.
template <typename F>
bool eventually(F ready) {
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
}

bool registered(const std::vector<std::string>& descriptors) {
    for (const std::string& d : descriptors) {
        platform::ipc::BinderRef ref;
        if (platform::ipc::registryGet(d, "default", &ref) != 0) return false;
    }
    return true;
}

}  // namespace

ServiceProcesses::ServiceProcesses(const char* servicePath, const std::vector<std::string>& descriptors) {
    char folder[] = "/tmp/displayoffload20.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    root_ = folder;
    std::filesystem::create_directories(root_ + "/dev");  // where the service manager listens
    ::setenv("VENDOR_ROOT", root_.c_str(), 1);
    manager_ = start(HWSERVICEMANAGER_PATH);
    const std::string socket = platform::ipc::serviceManagerPath();
    if (manager_ < 0 || !eventually([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    service_ = start(servicePath);
    ok_ = service_ >= 0 && eventually([&] { return registered(descriptors); });
}

// stop reaps each child, so both are gone before the folder they work in is deleted.
ServiceProcesses::~ServiceProcesses() {
    stop(service_);
    stop(manager_);
    ::unsetenv("VENDOR_ROOT");
    if (!root_.empty()) std::filesystem::remove_all(root_);
}

}  // namespace displayoffload_test
