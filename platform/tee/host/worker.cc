// Application processes: forked from tee-host with the device already set up, so they share its
// root key and settings and nothing else.

#include "worker.h"

#include "app_process.h"
#include "process_guard.h"
#include "socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

namespace {

// Waits until `sock` is readable (or hung up) or `deadline` passes; false when it passed.
bool wait_readable(int sock, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{sock, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
        if (n > 0) return true;
        if (n == 0 && left.count() <= 0) return false;
        if (n < 0 && errno != EINTR) return true;  // the read that follows reports it
    }
}

}  // namespace

bool send_request(const Worker& worker, const Message& request, const std::vector<int>& fds) {
    return wire::send_message(worker.sock, request.bytes.get(), request.size, fds.data(), fds.size());
}

Forwarded await_reply(const Worker& worker, std::chrono::steady_clock::time_point deadline, uint8_t* reply,
                      size_t* reply_size) {
    if (!wait_readable(worker.sock, deadline)) return Forwarded::kLate;
    std::vector<int> none;
    ssize_t n = wire::receive_message(worker.sock, reply, kLargestReply + 1, &none);
    for (int fd : none) close(fd);
    uint32_t magic = 0;
    if (n >= static_cast<ssize_t>(sizeof(wire::Reply))) std::memcpy(&magic, reply, sizeof magic);
    if (magic != wire::kMagic || !none.empty() || n > static_cast<ssize_t>(kLargestReply)) return Forwarded::kGone;
    *reply_size = static_cast<size_t>(n);
    return Forwarded::kAnswered;
}

void stop_worker(Worker& worker, std::chrono::steady_clock::time_point deadline) {
    bool ended = worker.sock < 0;
    if (worker.sock >= 0) {
        // The process sees the end of its requests, ends its sessions and exits, which closes its
        // end: wait for that rather than in waitpid, so that a process that hangs in its destroy
        // entry point can be killed.
        shutdown(worker.sock, SHUT_WR);
        char byte;
        while (!ended && wait_readable(worker.sock, deadline)) {
            ssize_t n = recv(worker.sock, &byte, 1, MSG_DONTWAIT);
            ended = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        }
        close(worker.sock);
    }
    if (worker.pid > 0) {
        if (!ended) kill(worker.pid, SIGKILL);
        waitpid(worker.pid, nullptr, 0);
    }
    worker = Worker{};
}

void kill_worker(Worker& worker) {
    if (worker.sock >= 0) close(worker.sock);
    if (worker.pid > 0) {
        kill(worker.pid, SIGKILL);  // not reaped yet, so the number is still this process's
        waitpid(worker.pid, nullptr, 0);
    }
    worker = Worker{};
}

}  // namespace muraven::host
