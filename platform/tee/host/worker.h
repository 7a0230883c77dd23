// tee-host's side of an application process.
#pragma once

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

// Passes a request with its descriptors to the process and waits for the reply until `deadline`:
// kGone when the process is gone (it crashed or panicked), kLate when it has not answered in time.
Forwarded forward(const Worker& worker, const wire::Request& request, const std::vector<int>& fds,
                  std::chrono::steady_clock::time_point deadline, wire::Reply* reply);

// Closes the connection (the process ends its sessions, destroys its instance and exits) and
// reaps the process; one that has not exited by `deadline` is killed.
void stop_worker(Worker& worker, std::chrono::steady_clock::time_point deadline);

// Kills the process at once and reaps it.
void kill_worker(Worker& worker);

}  // namespace muraven::host
