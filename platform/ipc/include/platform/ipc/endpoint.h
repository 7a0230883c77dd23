// The socket carrier: each process that serves nodes to others listens on one Unix-domain
// socket (its endpoint). Remotes connect to it, send transaction frames and wait for reply
// frames; a process's thread pool serves the transactions that arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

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
    // The address of the endpoint that serves `remote` ("" for the in-process carrier's).
    static std::string addressOf(const android::sp<Remote>& remote);

    // The thread rule. At most `count` threads serve this process's transactions, the callers
    // that join included; `callerJoins` keeps one of them for the caller that will join, so
    // startThreadPool never starts it. A process configured (1, true) has exactly one serving
    // thread: the caller's, whatever other runtime calls start the pool.
    void configureThreadPool(size_t count, bool callerJoins);
    // configureThreadPool(count, as configured before).
    void setMaxThreads(size_t count);
    // Starts the pool once: one thread when nothing was configured, else every thread the
    // configuration leaves to the pool (possibly none). Later calls do nothing.
    void startThreadPool();
    // Serves transactions on the calling thread until the process ends.
    [[noreturn]] void joinThreadPool();
    // Threads serving now (pool threads and callers that joined).
    size_t servingThreads();
    // Runs `work` on a serving thread, between transactions, as the transport does with death
    // notifications: a process served by one thread sees them on that thread. False (and
    // nothing run) while no thread serves.
    bool runOnServingThread(std::function<void()> work);
    // The process whose transaction the calling thread serves now: the peer of its socket
    // connection, this process for the in-process carrier or outside a transaction.
    static pid_t callingPid();

    struct State;  // the carrier's inner state (src/endpoint_state.h)

private:
    Endpoint() = default;
    State& state();
};

}  // namespace platform::ipc
