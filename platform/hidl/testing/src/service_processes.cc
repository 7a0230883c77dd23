/*
 * Brings up two child processes in a fixed order: the service manager first, then, once its socket
 * path exists, the service. The fixture is ready when the registry finds each expected instance. A
 * step that fails or times out ends the constructor with ok_ still false, and the destructor stops
 * whichever process had started.
 */
#include <hidl/testing/service_processes.h>

#include <platform/ipc/service_registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

extern char** environ;

namespace platform::hidl::testing {

namespace {

pid_t start(const char* path, std::vector<std::string> args = {}) {
    pid_t pid;
    std::vector<char*> argv{const_cast<char*>(path)};
    // args is a copy owned by this call, so its strings are writable and outlive the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void stop(pid_t pid) {
    // kill() takes -1 as every process it may signal and 0 as the caller's own group, so an unset
    // id must not reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Polls `ready` for up to five seconds.
bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

bool registered(const std::vector<Instance>& instances) {
    for (const Instance& instance : instances) {
        platform::ipc::BinderRef ref;
        if (platform::ipc::registryGet(instance.descriptor, instance.name, &ref) != 0) return false;
    }
    return true;
}

}  // namespace

ServiceProcesses::ServiceProcesses(const std::string& servicePath, const std::vector<Instance>& instances,
                                   const std::vector<std::string>& args) {
    if (!root_.ok()) return;
    std::error_code ignored;
    std::filesystem::create_directories(root_ / "dev", ignored);  // where the service manager listens
    manager_ = start(HWSERVICEMANAGER_PATH);
    const std::string socket = platform::ipc::serviceManagerPath();
    if (manager_ < 0 || !eventually([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    service_ = start(servicePath.c_str(), args);
    ok_ = service_ >= 0 && eventually([&] { return registered(instances); });
}

ServiceProcesses::~ServiceProcesses() {
    killService();
    stop(manager_);
}

void ServiceProcesses::killService() {
    stop(service_);
    // Forgets the reaped id, so the destructor's second call does not signal an unrelated process
    // that reuses it.
    service_ = -1;
}

}  // namespace platform::hidl::testing
