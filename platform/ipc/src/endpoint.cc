// The process endpoint: published nodes, the remotes of other processes' nodes, and the client
// side of the socket carrier. The serving side is serving_loop.cc.

#include "endpoint_state.h"
#include "socket_io.h"

#include <platform/ipc/cursor.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::ipc {

class SocketRemote : public Remote {
public:
    SocketRemote(Endpoint::State& s, std::string address, uint64_t id)
        : state_(s), address_(std::move(address)), id_(id) {}
    android::status_t transact(uint32_t code, const Message& request, Message* reply,
                               uint32_t flags) override {
        return socketTransact(state_, address_, id_, code, request, reply, flags);
    }
    android::status_t linkToDeath(const android::sp<DeathObserver>& o) override {
        return watchDeath(address_, o);
    }
    android::status_t unlinkToDeath(const android::sp<DeathObserver>& o) override {
        return unwatchDeath(address_, o);
    }
    const std::string& address() const { return address_; }
    uint64_t id() const { return id_; }
    Endpoint::State& state() const { return state_; }

private:
    Endpoint::State& state_;
    std::string address_;
    uint64_t id_;
};

Endpoint& Endpoint::self() {
    static Endpoint* e = new Endpoint;  // lives until exit: pool threads use it to the end
    return *e;
}

Endpoint::State& Endpoint::state() {
    static State* s = [] {
        auto* st = new State;
        if (::pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0) st->wake[0] = st->wake[1] = -1;
        return st;
    }();
    return *s;
}

android::status_t Endpoint::State::ensureListening() {
    if (listener >= 0) return android::OK;
    static std::atomic<unsigned> counter{0};
    std::string name = "@hwbinder." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    listener = ipc::listenAt(name);
    if (listener < 0) return android::NO_INIT;
    address = name;
    return android::OK;
}

android::status_t Endpoint::listenAt(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.listener >= 0) return android::INVALID_OPERATION;
    s.listener = ipc::listenAt(path);
    if (s.listener < 0) return android::NO_INIT;
    s.address = path;
    return android::OK;
}

std::string Endpoint::address() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ensureListening() == android::OK ? s.address : std::string();
}

void Endpoint::setContextObject(const android::sp<Node>& node) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nodes[0] = node;
    s.ids[node.get()] = 0;
}

uint64_t Endpoint::publish(const android::sp<Node>& node) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.ids.find(node.get());
    if (it != s.ids.end()) return it->second;
    uint64_t id = s.next_id++;
    // Published nodes stay alive for the life of the process: another process may call them
    // at any time, and no reference count crosses processes.
    s.nodes[id] = node;
    s.ids[node.get()] = id;
    return id;
}

android::sp<Node> Endpoint::lookup(uint64_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(id);
    return it == s.nodes.end() ? nullptr : it->second;
}

android::sp<Remote> Endpoint::remote(const std::string& address, uint64_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto key = std::make_pair(address, id);
    android::sp<SocketRemote> r = s.remotes[key].promote();
    if (!r) {
        r = android::sp<SocketRemote>(new SocketRemote(s, address, id));
        s.remotes[key] = r;
    }
    return r;
}

std::string Endpoint::addressOf(const android::sp<Remote>& remote) {
    auto* r = dynamic_cast<SocketRemote*>(remote.get());
    return r ? r->address() : std::string();
}

NameRef Endpoint::State::naming() {
    return [](const BinderRef& ref) -> WireRef {
        if (ref.node) {
            Endpoint& e = Endpoint::self();
            std::string addr = e.address();
            return {addr, addr.empty() ? 0 : e.publish(ref.node)};
        }
        if (auto* r = dynamic_cast<SocketRemote*>(ref.remote.get())) return {r->address(), r->id()};
        return {};  // an in-process remote has no name another process could use
    };
}

ResolveRef Endpoint::State::resolving() {
    return [](const WireRef& wire, BinderRef* out) -> android::status_t {
        Endpoint& e = Endpoint::self();
        if (wire.address == e.address()) {
            out->node = e.lookup(wire.id);
            return out->node ? android::OK : android::BAD_VALUE;
        }
        out->remote = e.remote(wire.address, wire.id);
        return android::OK;
    };
}

namespace {

// The frame of a transaction to node `id`.
android::status_t transactionFrame(Endpoint::State& s, uint64_t id, uint32_t code, uint32_t flags,
                                   const Message& request, std::vector<uint8_t>* body,
                                   std::vector<int>* fds) {
    ByteWriter w(body);
    w.write<uint32_t>(kFrameTransaction);
    w.write<uint32_t>(code);
    w.write<uint32_t>(flags);
    w.write<uint64_t>(id);
    return encodeMessage(request, s.naming(), body, fds);
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    android::status_t status = transactionFrame(s, id, code, flags, request, &body, &fds);
    if (status != android::OK) return status;

    // A kept connection whose peer has gone (a restarted service manager) refuses the send;
    // the transaction then cannot have been delivered, and goes on a fresh connection.
    int fd = -1;
    for (;;) {
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(s.pool_mutex);
            auto it = s.idle.find(address);
            if (it != s.idle.end()) {
                fd = it->second;
                s.idle.erase(it);
                kept = true;
            }
        }
        if (!kept && (fd = connectTo(address)) < 0) return android::DEAD_OBJECT;
        status = sendFrame(fd, body, fds);
        if (status == android::OK || !kept) break;
        ::close(fd);
    }

    std::vector<Fd> reply_fds;
    if (status == android::OK) status = recvFrame(fd, &body, &reply_fds);
    if (status != android::OK) {
        ::close(fd);
        return android::DEAD_OBJECT;
    }
    ByteReader r(body.data(), body.size());
    uint32_t kind;
    int32_t remote_status;
    if (!r.read(&kind) || kind != kFrameReply || !r.read(&remote_status)) {
        ::close(fd);
        return android::DEAD_OBJECT;
    }
    {
        std::lock_guard<std::mutex> lock(s.pool_mutex);
        s.idle.emplace(address, fd);
    }
    Message scratch;
    Message* out = reply ? reply : &scratch;
    out->clear();
    if (remote_status != android::OK) return remote_status;
    if (flags & kFlagOneway) return android::OK;
    return decodeMessage(body.data() + r.position(), r.remaining(), std::move(reply_fds),
                         s.resolving(), out);
}

android::status_t transactOnewayWithin(const android::sp<Remote>& remote, uint32_t code,
                                       const Message& request, std::chrono::milliseconds limit) {
    auto* to = dynamic_cast<SocketRemote*>(remote.get());
    if (to == nullptr) return remote->transact(code, request, nullptr, kFlagOneway);
    const auto deadline = Clock::now() + limit;
    std::vector<uint8_t> body;
    std::vector<int> fds;
    android::status_t status =
        transactionFrame(to->state(), to->id(), code, kFlagOneway, request, &body, &fds);
    if (status != android::OK) return status;
    int fd = connectTo(to->address(), static_cast<int>(limit.count()));
    if (fd < 0) return android::DEAD_OBJECT;
    FrameWriter out;
    FrameReader in;
    status = android::TIMED_OUT;
    auto sent = out.send(fd, body, fds);
    while (sent == FrameWriter::Result::kPending && waitFor(fd, POLLOUT, deadline)) sent = out.flush(fd);
    if (sent == FrameWriter::Result::kDone) {
        auto got = in.pump(fd);
        while (got == FrameReader::Result::kMore && waitFor(fd, POLLIN, deadline)) got = in.pump(fd);
        if (got == FrameReader::Result::kFrame) {
            ByteReader r(in.body(), in.bodySize());
            uint32_t kind;
            int32_t answer;
            status = r.read(&kind) && kind == kFrameReply && r.read(&answer) ? answer : android::DEAD_OBJECT;
        } else if (got != FrameReader::Result::kMore) {
            status = android::DEAD_OBJECT;
        }
    } else if (sent == FrameWriter::Result::kClosed) {
        status = android::DEAD_OBJECT;
    }
    ::close(fd);
    return status;
}

}  // namespace platform::ipc
