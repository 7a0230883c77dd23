/*
 * Starts a service manager and then the recording service as child processes, and polls until each
 * is ready. The constructor returns early on a failed step and leaves ok_ false; the destructor
 * copes with any such partial start. The temporary root goes into the environment before the first
 * spawn, because children inherit it.
 */
#include "service_process.h"

#include <platform/ipc/service_registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/tiskra_brennimar/displayoffload/1.1/IDisplayOffload.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

extern char** environ;

namespace displayoffload_test {

namespace {

bool waitFor(const std::function<bool()>& ready) {
    // At most 500 polls 10 ms apart, so about five seconds plus the time the checks take.
    for (int i = 0; i < 500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t spawn(const char* path) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(path), nullptr};
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

void stop(pid_t pid) {
    // A process that was not started has pid -1, and kill() with -1 would signal every process
    // this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool registered(const char* descriptor, const char* name) {
    platform::ipc::BinderRef ref;
    return platform::ipc::registryGet(descriptor, name, &ref) == 0;
}

}  // namespace

ServiceProcess::ServiceProcess() {
    char tmpl[] = "/tmp/displayoffload.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/dev");
    ::setenv("VENDOR_ROOT", root_.c_str(), 1);
    manager_ = spawn(HWSERVICEMANAGER_PATH);
    std::string socket = platform::ipc::serviceManagerPath();
    // The service registers itself with the manager, so it is started once the socket exists.
    if (manager_ < 0 || !waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    service_ = spawn(RECORDING_SERVICE_PATH);
    ok_ = service_ >= 0 && waitFor([] {
        return registered(::vendor::tiskra_brennimar::displayoffload::V1_1::IDisplayOffload::descriptor, "default") &&
               registered(::vendor::tiskra_brennimar::displayoffload::V1_0::IDisplayOffload::descriptor, "legacy");
    });
}

ServiceProcess::~ServiceProcess() {
    stop(service_);
    stop(manager_);
    ::unsetenv("VENDOR_ROOT");
    if (!root_.empty()) std::filesystem::remove_all(root_);
}

}  // namespace displayoffload_test
