// tee-host's side of an application process.
#pragma once

#include "tee_wire.h"

#include <sys/types.h>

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

// Passes a request with its descriptors to the process and waits for the reply; false when the
// process is gone (it crashed or panicked).
bool forward(const Worker& worker, const wire::Request& request, const std::vector<int>& fds,
             wire::Reply* reply);

// Closes the connection (the process ends its sessions and exits) and reaps the process.
void stop_worker(Worker& worker);

}  // namespace muraven::host
