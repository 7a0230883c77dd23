// Inner state of the process endpoint, shared by the serving loop, the remotes and the death
// watcher.
#pragma once

#include <platform/ipc/endpoint.h>
#include <platform/ipc/wire.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_stream.h"

namespace platform::ipc {

class SocketRemote;

struct Endpoint::State {
    std::mutex mutex;
    int listener = -1;
    std::string address;
    int wake[2] = {-1, -1};  // wakes pollers when the set of served connections changes

    uint64_t next_id = 1;  // 0 is the context object
    std::map<uint64_t, android::sp<Node>> nodes;
    std::map<const Node*, uint64_t> ids;
    std::map<std::pair<std::string, uint64_t>, android::wp<SocketRemote>> remotes;

    // A client connection of the serving loop. A thread claims it to read, serve or write;
    // the others leave it alone until it is given back.
    struct Served {
        int fd;
        bool claimed = false;
        FrameReader in;
        FrameWriter out;
    };
    // By serial number: a thread that polled holds numbers, not pointers, so a connection
    // another thread closed meanwhile is simply not found.
    std::map<uint64_t, std::unique_ptr<Served>> served;
    uint64_t next_serial = 1;

    // The thread rule: `max_threads` threads serve at most (0: not configured, and then
    // startThreadPool starts one); `caller_joins` keeps one of them for the caller that will
    // join, so startThreadPool never starts it.
    size_t max_threads = 0;
    bool caller_joins = false;
    bool pool_started = false;
    size_t pool_threads = 0;  // started by startThreadPool
    size_t serving = 0;       // threads in the serving loop
    size_t polling = 0;       // serving threads inside poll(), who need waking on changes
    std::vector<std::function<void()>> posted;  // for the next serving thread between frames

    // Accepting while descriptors are exhausted: the listener rests until `accept_resume`, and
    // the episode is logged once.
    Clock::time_point accept_resume{};
    bool accept_exhausted = false;

    // Client connections kept open for reuse, by address.
    std::mutex pool_mutex;
    std::multimap<std::string, int> idle;

    android::status_t ensureListening();  // with `mutex` held
    NameRef naming();
    ResolveRef resolving();
};

// Sends one transaction to node `id` at `address` and receives its reply.
android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags);

// A one-way transaction that gives up after `limit` (connecting, sending and waiting for the
// receiver to take it): on a connection of its own, so a receiver that does not drain costs
// its caller no more than that. Remotes of the in-process carrier are called directly.
android::status_t transactOnewayWithin(const android::sp<Remote>& remote, uint32_t code,
                                       const Message& request, std::chrono::milliseconds limit);

// Frames a server accepts no longer than this to complete, once their first byte arrived, and
// replies its client must take within it.
constexpr auto kFrameDeadline = std::chrono::seconds(2);
// How long the listener rests when descriptors run out.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// Watching of other processes for death: a connection per watched endpoint that the watcher
// polls; when it closes, every observer linked to that endpoint is told.
android::status_t watchDeath(const std::string& address, const android::sp<DeathObserver>& observer);
android::status_t unwatchDeath(const std::string& address, const android::sp<DeathObserver>& observer);

}  // namespace platform::ipc
