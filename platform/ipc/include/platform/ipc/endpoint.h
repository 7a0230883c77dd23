// The socket carrier: each process that serves nodes to others listens on one Unix-domain
// socket (its endpoint). Remotes connect to it, send transaction frames and wait for reply
// frames; a process's thread pool serves the transactions that arrive.
#pragma once

#include <cstdint>
#include <string>

#include <platform/ipc/node.h>

namespace platform::ipc {

class Endpoint {
public:
    static Endpoint& self();

    // Listens at a socket file instead of a private abstract address (the service manager
    // does, at a path every process knows). Must come before the endpoint is first used.
    android::status_t listenAt(const std::string& path);
    // This process's address ("@..." for an abstract socket); starts listening on first use.
    std::string address();
    // Number 0 of an endpoint: the node a process serves without being asked for it first.
    void setContextObject(const android::sp<Node>& node);

    // The number under which other processes reach `node` (assigned on first use).
    uint64_t publish(const android::sp<Node>& node);
    android::sp<Node> lookup(uint64_t id);
    // A reference to node `id` of the endpoint at `address`; the same object while it lives.
    android::sp<Remote> remote(const std::string& address, uint64_t id);

    void setMaxThreads(size_t count);
    // Starts one pool thread (once); later calls do nothing.
    void startThreadPool();
    // Serves transactions on the calling thread until the process ends.
    [[noreturn]] void joinThreadPool();


    struct State;  // the carrier's inner state (src/endpoint_state.h)

private:
    Endpoint() = default;
    State& state();
};

}  // namespace platform::ipc
