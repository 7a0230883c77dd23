// The serving loop: each serving thread polls the process's client connections, and each
// connection is a small state machine read and written without blocking (frame_stream.h). A
// client that sends part of a frame, claims a large one, stops reading its replies or floods
// the listener costs only its own connection; running out of descriptors makes the listener
// rest instead of spin. Each client process holds a bounded number of connections, idle ones
// are closed after a while, and a poll round serves one frame per client, so no client locks
// the others out.

#include "endpoint_state.h"
#include "socket_io.h"

#include <platform/ipc/cursor.h>

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace platform::ipc {
namespace {

constexpr char kTag[] = "ipc";
using Served = Endpoint::State::Served;

thread_local bool t_serving = false;
thread_local pid_t t_calling = 0;  // while a transaction is served

// Tells threads inside poll() that the set of connections to watch changed. With one serving
// thread nobody polls while it works, and the write is saved.
void wakePollers(Endpoint::State& s) {
    if (s.polling == 0 || s.wake[1] < 0) return;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(s.wake[1], &c, 1);
}

std::vector<uint8_t> replyFrame(Endpoint::State& s, android::status_t status, const Message& reply,
                                std::vector<int>* fds) {
    std::vector<uint8_t> body;
    ByteWriter w(&body);
    if (status == android::OK) {
        w.write<uint32_t>(kFrameReply);
        w.write<int32_t>(android::OK);
        if (encodeMessage(reply, s.naming(), &body, fds) == android::OK) return body;
        status = android::BAD_VALUE;
        body.clear();
        fds->clear();
    }
    w.write<uint32_t>(kFrameReply);
    w.write<int32_t>(status);
    return body;
}

bool sendReply(Endpoint::State& s, Served& c, android::status_t status, const Message& reply) {
    std::vector<int> fds;
    std::vector<uint8_t> body = replyFrame(s, status, reply, &fds);
    return c.out.send(c.fd, body, fds) != FrameWriter::Result::kClosed;
}

// Serves the whole frame `c` holds and sends (or queues) its reply; false when the
// connection is finished.
bool serveFrame(Endpoint::State& s, Served& c) {
    ByteReader r(c.in.body(), c.in.bodySize());
    uint32_t kind = 0, code, flags;
    uint64_t id;
    if (r.read(&kind) && kind == kFrameWatch && r.remaining() == 0 && !c.watch) {
        c.watch = true;
        c.in.consume();
        return true;
    }
    if (kind != kFrameTransaction || c.watch || !r.read(&code) || !r.read(&flags) || !r.read(&id))
        return false;
    Message request, reply;
    android::status_t status = decodeMessage(c.in.body() + r.position(), r.remaining(), c.in.takeFds(),
                                             s.resolving(), &request);
    c.in.consume();  // the request owns copies of everything it needs
    android::sp<Node> node = status == android::OK ? Endpoint::self().lookup(id) : nullptr;
    if (status == android::OK && !node) status = android::DEAD_OBJECT;
    const bool oneway = flags & kFlagOneway;
    if (oneway || status != android::OK) {
        // A one-way caller only waits to know the transaction was taken.
        if (!sendReply(s, c, status, reply)) return false;
        if (status != android::OK) return true;
    }
    t_calling = c.client;
    status = node->onMessage(code, std::move(request), &reply, flags);
    t_calling = 0;
    return oneway || sendReply(s, c, status, reply);
}

// Works on a connection this thread claimed: finishes a waiting reply, then reads what has
// arrived and, when `may_serve`, serves one whole frame (`*served` tells). A frame not served,
// or sent ahead of its reply, waits for the next poll round, with the other clients' frames.
// False when the connection is finished.
bool work(Endpoint::State& s, Served& c, bool may_serve, bool* served) {
    *served = false;
    if (c.out.pending()) {
        FrameWriter::Result w = c.out.flush(c.fd);
        if (w != FrameWriter::Result::kDone) return w == FrameWriter::Result::kPending;
    }
    FrameReader::Result r = c.in.pump(c.fd);
    if (r == FrameReader::Result::kMore) return true;
    if (r != FrameReader::Result::kFrame) return false;
    if (!may_serve) return true;
    *served = true;
    if (!serveFrame(s, c)) return false;
    // A watch has nothing more to say: anything after its frame is a fault.
    if (c.watch && c.in.partial()) return false;
    return !c.in.bad();
}

// A frame not whole by its deadline, or a reply not taken by it. A whole frame waiting its turn
// is neither.
bool expired(Served& c, Clock::time_point now) {
    return (c.in.partial() && !c.in.hasFrame() && now - c.in.startedAt() > kFrameDeadline) ||
           (c.out.pending() && now - c.out.startedAt() > kFrameDeadline);
}

// Idle: nothing arrived of a next frame and no reply waits; a watch is never idle.
bool idle(const Served& c) { return !c.claimed && !c.watch && !c.in.partial() && !c.out.pending(); }

// Closes connection `serial`, with `s.mutex` held.
void closeServed(Endpoint::State& s, std::map<uint64_t, std::unique_ptr<Served>>::iterator it) {
    const pid_t client = it->second->client;
    ::close(it->second->fd);
    s.served.erase(it);
    auto c = s.clients.find(client);
    if (c != s.clients.end() && --c->second.connections == 0) s.clients.erase(c);
}

// Closes the longest-idle connection of `client` (of the client with the most connections
// for -1); false when it has none idle.
bool closeIdleOf(Endpoint::State& s, pid_t client) {
    if (client == -1) {
        size_t most = 0;
        for (const auto& [pid, c] : s.clients)
            if (c.connections > most) most = c.connections, client = pid;
        if (client == -1) return false;
    }
    auto oldest = s.served.end();
    for (auto it = s.served.begin(); it != s.served.end(); ++it)
        if (it->second->client == client && idle(*it->second) &&
            (oldest == s.served.end() || it->second->active < oldest->second->active))
            oldest = it;
    if (oldest == s.served.end()) return false;
    closeServed(s, oldest);
    return true;
}

pid_t peerOf(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

// Takes connection `fd` unless its client already holds kMaxClientConnections and none of
// them is idle, with `s.mutex` held.
void admit(Endpoint::State& s, int fd) {
    const pid_t client = peerOf(fd);
    Endpoint::State::Client& count = s.clients[client];
    if (count.connections >= kMaxClientConnections && !closeIdleOf(s, client)) {
        if (!count.refusing)
            __android_log_print(ANDROID_LOG_WARN, kTag, "refusing connections of process %d: it holds %zu busy ones",
                                static_cast<int>(client), kMaxClientConnections);
        count.refusing = true;
        ::close(fd);
        return;
    }
    Endpoint::State::Client& now = s.clients[client];  // closeIdleOf may have erased it
    if (now.connections < kMaxClientConnections / 2) now.refusing = false;
    ++now.connections;
    auto conn = std::make_unique<Served>();
    conn->fd = fd;
    conn->client = client;
    conn->active = Clock::now();
    s.served.emplace(s.next_serial++, std::move(conn));
}

// Accepts what the listener holds, with `s.mutex` held. Out of descriptors, the listener
// rests for a while (logged once per episode) instead of waking every poll at once.
void acceptAll(Endpoint::State& s) {
    for (int i = 0; i < 64; ++i) {
        int c = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            if (s.accept_exhausted) {
                __android_log_print(ANDROID_LOG_INFO, kTag, "accepting connections again");
                s.accept_exhausted = false;
            }
            admit(s, c);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors, an idle connection of the client holding the most gives way.
        if (errno == EMFILE && closeIdleOf(s, -1)) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            if (!s.accept_exhausted) {
                __android_log_print(ANDROID_LOG_WARN, kTag, "cannot accept connections: %s; retrying every %lld ms",
                                    std::strerror(errno), static_cast<long long>(kAcceptRest.count()));
                s.accept_exhausted = true;
            }
            s.accept_resume = Clock::now() + kAcceptRest;
        }
        return;
    }
}

// One poll of every connection nobody works on; returns with `lock` held.
void pollOnce(Endpoint::State& s, std::unique_lock<std::mutex>& lock) {
    const Clock::time_point now = Clock::now();
    std::vector<pollfd> fds;
    std::vector<uint64_t> conns;
    fds.push_back({s.wake[0], POLLIN, 0});
    const bool resting = s.accept_resume > now;
    fds.push_back({resting ? -1 : s.listener, POLLIN, 0});
    Clock::time_point due = resting ? s.accept_resume : Clock::time_point::max();
    for (const auto& [serial, c] : s.served) {
        if (c->claimed) continue;
        fds.push_back({c->fd, static_cast<short>(c->out.pending() ? POLLOUT : POLLIN), 0});
        conns.push_back(serial);
        if (c->in.partial() && !c->in.hasFrame()) due = std::min(due, c->in.startedAt() + kFrameDeadline);
        if (c->out.pending()) due = std::min(due, c->out.startedAt() + kFrameDeadline);
        if (idle(*c)) due = std::min(due, c->active + kIdleTimeout);
        if (!c->out.pending() && c->in.hasFrame()) due = now;  // sent ahead: served this round
    }
    int timeout = -1;
    if (due != Clock::time_point::max())
        timeout = static_cast<int>(
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()) + 1);

    ++s.polling;
    lock.unlock();
    int ready = ::poll(fds.data(), fds.size(), timeout);
    lock.lock();
    --s.polling;
    if (ready < 0) return;
    if (fds[0].revents) {
        char buf[64];
        while (::read(s.wake[0], buf, sizeof(buf)) > 0) {
        }
    }
    if (fds[1].revents & POLLIN) acceptAll(s);
    if (!s.posted.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(s.posted);
        lock.unlock();
        for (auto& w : work) w();
        lock.lock();
    }

    std::set<pid_t> served_now;  // clients that had a frame served this round
    for (size_t i = 0; i < conns.size(); ++i) {
        auto it = s.served.find(conns[i]);
        // Closed or claimed by another thread while this one polled.
        if (it == s.served.end() || it->second->claimed) continue;
        Served& c = *it->second;
        const Clock::time_point at = Clock::now();
        if (idle(c) && at - c.active >= kIdleTimeout && fds[i + 2].revents == 0) {
            closeServed(s, it);
            wakePollers(s);
            continue;
        }
        const bool ahead = !c.out.pending() && c.in.hasFrame();
        if (fds[i + 2].revents == 0 && !ahead && !expired(c, at)) continue;
        // One frame per client and round: the client's other frames wait for the next.
        const bool may_serve = c.client == 0 || served_now.count(c.client) == 0;
        c.claimed = true;
        lock.unlock();
        bool served = false;
        bool keep = work(s, c, may_serve, &served);
        lock.lock();
        c.claimed = false;
        c.active = Clock::now();
        if (served) served_now.insert(c.client);
        // Past its deadline even after what the socket held was read: a stalled client.
        if (keep && expired(c, Clock::now())) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "dropping a client that left a frame unfinished for %lld s",
                                static_cast<long long>(kFrameDeadline.count()));
            keep = false;
        }
        if (!keep) closeServed(s, s.served.find(conns[i]));
        wakePollers(s);
    }
}

}  // namespace

void Endpoint::configureThreadPool(size_t count, bool callerJoins) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.max_threads = count;
    s.caller_joins = callerJoins;
}

void Endpoint::setMaxThreads(size_t count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.max_threads = count;
}

bool Endpoint::runOnServingThread(std::function<void()> work) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.serving == 0 || s.wake[1] < 0) return false;
    s.posted.push_back(std::move(work));
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(s.wake[1], &c, 1);
    return true;
}

pid_t Endpoint::callingPid() { return t_calling != 0 ? t_calling : ::getpid(); }

bool onServingThread() { return t_serving; }

size_t Endpoint::servingThreads() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.serving;
}

void Endpoint::joinThreadPool() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.ensureListening();
    if (s.listener >= 0) ::fcntl(s.listener, F_SETFL, ::fcntl(s.listener, F_GETFL) | O_NONBLOCK);
    ++s.serving;
    t_serving = true;
    for (;;) pollOnce(s, lock);
}

void Endpoint::startThreadPool() {
    State& s = state();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.pool_started) return;
        s.pool_started = true;
        s.ensureListening();
        // Unconfigured, one thread serves; configured, the pool gets every thread but the
        // one kept for the caller that will join.
        count = s.max_threads == 0 ? 1 : s.max_threads - (s.caller_joins ? 1 : 0);
        s.pool_threads = count;
    }
    for (size_t i = 0; i < count; ++i) {
        std::thread t([this] { joinThreadPool(); });
        std::string name = "ipc-pool-" + std::to_string(i + 1);
        ::pthread_setname_np(t.native_handle(), name.c_str());
        t.detach();
    }
}

}  // namespace platform::ipc
