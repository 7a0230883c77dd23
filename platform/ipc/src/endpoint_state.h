// Inner state of the process endpoint, shared by the serving loop, the remotes and the death
// watcher.
#pragma once

#include <platform/ipc/endpoint.h>
#include <platform/ipc/wire.h>

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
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

    // The remotes alive now, one per referenced node; each leaves as it is destroyed, which may
    // happen while `mutex` is held, hence a mutex of their own.
    std::mutex remotes_mutex;
    std::map<std::pair<std::string, uint64_t>, android::wp<SocketRemote>> remotes;

    // A client connection of the serving loop. A thread claims it to read, serve or write;
    // the others leave it alone until it is given back.
    struct Served {
        int fd;
        pid_t client = 0;  // the connecting process (0 when the kernel does not say)
        bool claimed = false;
        bool watch = false;        // a death watch: no frames, no idle time-out
        Clock::time_point active;  // accepted or last served
        FrameReader in;
        FrameWriter out;
    };
    // By serial number: a thread that polled holds numbers, not pointers, so a connection
    // another thread closed meanwhile is simply not found.
    std::map<uint64_t, std::unique_ptr<Served>> served;
    uint64_t next_serial = 1;
    // Connections per client process, and whether a refusal was logged since it was last
    // under the limit.
    struct Client {
        size_t connections = 0;
        bool refusing = false;
    };
    std::map<pid_t, Client> clients;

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

    // Client connections kept open for reuse, by address, at most kMaxPooled (the oldest goes
    // first), so the connections of peers long gone are not kept.
    std::mutex pool_mutex;
    std::deque<std::pair<std::string, int>> idle;  // oldest first

    android::status_t ensureListening();  // with `mutex` held
    NameRef naming();
    ResolveRef resolving();
};

// Whether the calling thread serves this process's transactions (set in joinThreadPool).
bool onServingThread();

// Sends one transaction to node `id` at `address` and receives its reply. From a serving thread
// the call has kServingCallDeadline: a peer that does not take it and answer within it is
// treated as dead for this call (DEAD_OBJECT), so no peer holds a serving thread for longer.
android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags);

// A one-way transaction that gives up after `limit` (connecting, sending and waiting for the
// receiver to take it): on a connection of its own, so a receiver that does not drain costs
// its caller no more than that. Remotes of the in-process carrier are called directly.
android::status_t transactOnewayWithin(const android::sp<Remote>& remote, uint32_t code,
                                       const Message& request, std::chrono::milliseconds limit);

// A one-way transaction driven without blocking, so that one thread can deliver many at once:
// connecting (retried while the receiver's backlog is full), sending and waiting for the
// receiver to take it, all within one deadline. `request` must outlive the delivery.
class OnewayDelivery {
public:
    OnewayDelivery() = default;
    ~OnewayDelivery();
    OnewayDelivery(const OnewayDelivery&) = delete;
    OnewayDelivery& operator=(const OnewayDelivery&) = delete;

    // False when the delivery finished at once (an in-process remote, or a failure); status()
    // then tells how.
    bool start(const android::sp<Remote>& to, uint32_t code, const Message& request,
               Clock::time_point deadline);
    // What to poll (fd -1 while a connection waits to be retried) and until when.
    pollfd pollFor() const;
    Clock::time_point due() const;
    // Goes as far as the socket lets it; false once finished.
    bool advance();
    android::status_t status() const { return status_; }

private:
    enum class Step { kConnect, kSend, kReceive, kDone };
    bool finish(android::status_t status);

    Step step_ = Step::kDone;
    std::string address_;
    int fd_ = -1;
    std::vector<uint8_t> body_;
    std::vector<int> fds_;  // the request's
    bool sending_ = false;
    FrameWriter out_;
    FrameReader in_;
    Clock::time_point deadline_{};
    Clock::time_point retry_{};
    android::status_t status_ = android::OK;
};

// Frames a server accepts no longer than this to complete, once their first byte arrived, and
// replies its client must take within it.
constexpr auto kFrameDeadline = std::chrono::seconds(2);
// Outgoing calls of a serving thread (a callback, a lookup) must be answered within this.
constexpr auto kServingCallDeadline = std::chrono::seconds(2);
// How long the listener rests when descriptors run out.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Connections one client process may hold to a server; at the limit a new one replaces the
// client's longest-idle connection, or is refused when none is idle.
constexpr size_t kMaxClientConnections = 32;
// A connection with no frame in progress for this long is closed (not a death watch).
constexpr auto kIdleTimeout = std::chrono::seconds(10);
// Client connections kept for reuse.
constexpr size_t kMaxPooled = 16;

// Watching of other processes for death: a connection per watched endpoint that the watcher
// polls; when it closes, every observer linked to that endpoint is told.
android::status_t watchDeath(const std::string& address, const android::sp<DeathObserver>& observer);
android::status_t unwatchDeath(const std::string& address, const android::sp<DeathObserver>& observer);

}  // namespace platform::ipc
