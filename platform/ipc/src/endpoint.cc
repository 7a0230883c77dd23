// The process endpoint: published nodes, and the pool threads that serve their transactions.

#include "endpoint_state.h"
#include "socket_io.h"

#include <platform/ipc/cursor.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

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

void Endpoint::setMaxThreads(size_t) {
    // Threads are started explicitly (startThreadPool, joinThreadPool); the limit is advisory.
}

namespace {

void wakePollers(Endpoint::State& s) {
    if (s.wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(s.wake[1], &c, 1);
    }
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

// Serves one frame of `fd`; false when the connection is finished.
bool serveOne(Endpoint::State& s, int fd) {
    std::vector<uint8_t> body;
    std::vector<Fd> fds;
    if (recvFrame(fd, &body, &fds) != android::OK) return false;
    ByteReader r(body.data(), body.size());
    uint32_t kind, code, flags;
    uint64_t id;
    if (!r.read(&kind) || kind != kFrameTransaction || !r.read(&code) || !r.read(&flags) ||
        !r.read(&id))
        return false;
    Message request, reply;
    android::status_t status = decodeMessage(body.data() + r.position(), r.remaining(),
                                             std::move(fds), s.resolving(), &request);
    android::sp<Node> node = status == android::OK ? Endpoint::self().lookup(id) : nullptr;
    if (status == android::OK && !node) status = android::DEAD_OBJECT;
    bool oneway = flags & kFlagOneway;
    std::vector<int> out_fds;
    if (oneway || status != android::OK) {
        // A one-way caller only waits to know the transaction was taken.
        if (sendFrame(fd, replyFrame(s, status, reply, &out_fds), out_fds) != android::OK) return false;
        if (status != android::OK) return true;
    }
    status = node->onMessage(code, std::move(request), &reply, flags);
    if (oneway) return true;
    return sendFrame(fd, replyFrame(s, status, reply, &out_fds), out_fds) == android::OK;
}

}  // namespace

void Endpoint::joinThreadPool() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ensureListening();
    }
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            fds.push_back({s.wake[0], POLLIN, 0});
            fds.push_back({s.listener, POLLIN, 0});
            for (const auto& c : s.served)
                if (!c.busy) fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        int chosen = -1;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (fds[0].revents) {
                char buf[64];
                while (::read(s.wake[0], buf, sizeof(buf)) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                int c = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) s.served.push_back({c, false});
                wakePollers(s);
            }
            for (size_t i = 2; i < fds.size() && chosen < 0; ++i) {
                if (!fds[i].revents) continue;
                for (auto& c : s.served) {
                    if (c.fd == fds[i].fd && !c.busy) {
                        c.busy = true;
                        chosen = c.fd;
                        break;
                    }
                }
            }
        }
        if (chosen < 0) continue;
        bool keep = serveOne(s, chosen);
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.served.begin(); it != s.served.end(); ++it) {
            if (it->fd != chosen) continue;
            if (keep) {
                it->busy = false;
            } else {
                ::close(chosen);
                s.served.erase(it);
            }
            break;
        }
        wakePollers(s);
    }
}

void Endpoint::startThreadPool() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.pool_started) return;
        s.pool_started = true;
        s.ensureListening();
    }
    std::thread([this] { joinThreadPool(); }).detach();
}

android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ByteWriter w(&body);
    w.write<uint32_t>(kFrameTransaction);
    w.write<uint32_t>(code);
    w.write<uint32_t>(flags);
    w.write<uint64_t>(id);
    android::status_t status = encodeMessage(request, s.naming(), &body, &fds);
    if (status != android::OK) return status;

    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(s.pool_mutex);
        auto it = s.idle.find(address);
        if (it != s.idle.end()) {
            fd = it->second;
            s.idle.erase(it);
        }
    }
    if (fd < 0 && (fd = connectTo(address)) < 0) return android::DEAD_OBJECT;

    std::vector<Fd> reply_fds;
    status = sendFrame(fd, body, fds);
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

}  // namespace platform::ipc
