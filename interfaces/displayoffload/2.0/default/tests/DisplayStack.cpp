/*
 * Runs the service manager and the display-offload service as child processes. The service starts
 * only once the manager's socket path exists, and ok_ turns true only when a registry lookup finds
 * the service. The destructor kills and reaps both, service first.
 */
#include "DisplayStack.h"

#include <fcntl.h>
#include <platform/ipc/service_registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace displayoffload_test {

pid_t startProcess(const char* path, const std::string& errorFile) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        ::posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    char* argv[] = {const_cast<char*>(path), nullptr};
    const int err = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly and leaves pid unspecified on failure, so pid
    // is used only after a zero.
    return err == 0 ? pid : -1;
}

void stopProcess(pid_t pid) {
    // Covers a process that never started; kill() with 0 or -1 would signal a group or every
    // process it may reach.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

DisplayStack::DisplayStack() {
    manager_ = startProcess(HWSERVICEMANAGER_PATH);
    const std::string socket = platform::ipc::serviceManagerPath();
    if (manager_ < 0 || !eventually([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    service_ = startProcess(DISPLAYOFFLOAD_SERVICE_PATH);
    ok_ = service_ >= 0 && eventually([] {
              platform::ipc::BinderRef ref;
              return platform::ipc::registryGet("vendor.tiskra_brennimar.displayoffload@2.0::IDisplayOffload",
                                                "default", &ref) == 0;
          });
}

DisplayStack::~DisplayStack() {
    stopProcess(service_);
    stopProcess(manager_);
}

}  // namespace displayoffload_test
