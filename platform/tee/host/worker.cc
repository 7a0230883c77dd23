// Application processes: forked from tee-host with the device already set up, so they share its
// root key and settings and nothing else.

#include "worker.h"

#include "app_process.h"
#include "process_guard.h"
#include "socket_io.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace muraven::host {

bool start_worker(const std::function<void()>& setup, Worker* worker) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        // Keep only the standard streams and this process's end of the pair: the listener,
        // clients and other applications' connections belong to tee-host.
        int sock = dup2(pair[1], 3);
        if (sock < 0 || close_range(4, ~0u, 0) != 0) std::_Exit(1);
        // Inherited from tee-host already; set again so that the guard holds for the process
        // that loads the application whatever tee-host did before the fork.
        std::string why;
        if (!guard_process(&why)) std::_Exit(1);
        setup();
        serve_app_process(sock);
        std::exit(0);
    }
    close(pair[1]);
    worker->pid = pid;
    worker->sock = pair[0];
    return true;
}

bool forward(const Worker& worker, const wire::Request& request, const std::vector<int>& fds,
             wire::Reply* reply) {
    if (!wire::send_message(worker.sock, &request, sizeof request, fds.data(), fds.size())) return false;
    std::vector<int> none;
    ssize_t n = wire::receive_message(worker.sock, reply, sizeof *reply, &none);
    for (int fd : none) close(fd);
    return n == static_cast<ssize_t>(sizeof *reply) && none.empty() && reply->magic == wire::kMagic;
}

void stop_worker(Worker& worker) {
    if (worker.sock >= 0) close(worker.sock);
    if (worker.pid > 0) waitpid(worker.pid, nullptr, 0);
    worker = Worker{};
}

}  // namespace muraven::host
