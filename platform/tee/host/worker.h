// tee-host's side of an application process.
#pragma once

#include "request.h"
#include "tee_wire.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace muraven::host {

struct Worker {
    pid_t pid = -1;
    int sock = -1;
};

// Forks the process of one application; `setup` runs first in the child (device settings that
// differ per process). False when the process cannot be started.
bool start_worker(const std::function<void()>& setup, Worker* worker);

enum class Forwarded { kAnswered, kGone, kLate };

// The largest reply an application sends: the header and the bytes of its output references.
constexpr size_t kLargestReply = sizeof(wire::Reply) + wire::kMaxInlineBytes;

// Passes a request with its descriptors to the process; false when the process is gone.
bool send_request(const Worker& worker, const Message& request, const std::vector<int>& fds);
// Waits for the process's reply until `deadline`, received into `reply` (at least kLargestReply
// + 1 bytes) with its size in `reply_size`: kGone when the process is gone (it crashed or
// panicked) or answered nonsense, kLate when it has not answered in time.
Forwarded await_reply(const Worker& worker, std::chrono::steady_clock::time_point deadline, uint8_t* reply,
                      size_t* reply_size);

// Closes the connection (the process ends its sessions, destroys its instance and exits) and
// reaps the process; one that has not exited by `deadline` is killed.
void stop_worker(Worker& worker, std::chrono::steady_clock::time_point deadline);

// Kills the process at once and reaps it.
void kill_worker(Worker& worker);

}  // namespace muraven::host
