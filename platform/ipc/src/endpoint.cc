// The process endpoint: published nodes, the remotes of other processes' nodes, and the client
// side of the socket carrier. The serving side is serving_loop.cc.

#include "endpoint_state.h"
#include "socket_io.h"

#include <platform/ipc/cursor.h>

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::ipc {

// Turns calls on nodes of other processes into frames over sockets, and gives this process's own
// nodes the address and id under which others reach them. Encoding a message publishes the nodes
// it carries and starts the listener if needed; decoding turns each address and id back into a
// local node or a shared remote. Blocking calls borrow a connection from a pool and return it
// after a well-formed reply, while non-blocking one-way deliveries use a connection of their own.
// The node tables, the remotes and the pool each have their own mutex in one shared state.
class SocketRemote : public Remote {
public:
    SocketRemote(Endpoint::State& s, std::string address, uint64_t id)
        : state_(s), address_(std::move(address)), id_(id) {}
    // Leaves the endpoint's table, unless a newer remote of the same node took its place
    // while this one was being destroyed.
    ~SocketRemote() override {
        std::lock_guard<std::mutex> lock(state_.remotes_mutex);
        auto it = state_.remotes.find({address_, id_});
        // The weak entry is compared by raw pointer, because an object already in its destructor
        // can no longer be promoted.
        if (it != state_.remotes.end() && it->second.unsafe_get() == this) state_.remotes.erase(it);
    }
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

// Tries again on each call until a listener exists, and sets `address` only once it does. The
// counter keeps names distinct within the process: pid 1234 gets "@hwbinder.1234.0" first, and a
// failed attempt uses up its number.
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
    // An endpoint has one listener for good, so this must run before anything asks for address(),
    // which would already have started one under a generated name.
    if (s.listener >= 0) return android::INVALID_OPERATION;
    s.listener = ipc::listenAt(path);
    if (s.listener < 0) return android::NO_INIT;
    s.address = path;
    return android::OK;
}

// Not a plain getter: the first call starts listening. An empty string means that this failed, and
// a later call tries again.
std::string Endpoint::address() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ensureListening() == android::OK ? s.address : std::string();
}

void Endpoint::setContextObject(const android::sp<Node>& node) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nodes[0] = node;
    // Recorded under id 0 here too, so that publish() of the same node returns 0 instead of
    // handing out a second id.
    s.ids[node.get()] = 0;
}

uint64_t Endpoint::publish(const android::sp<Node>& node) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.ids.find(node.get());
    // A node keeps the id it first got, so sending it repeatedly always names the same node to its
    // receivers.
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
    std::lock_guard<std::mutex> lock(s.remotes_mutex);
    auto key = std::make_pair(address, id);
    // A missing key yields an empty weak pointer, which fails to promote just as one whose remote
    // is being destroyed does. Both cases create a new remote and overwrite the entry, so callers
    // holding the same address and id share one object.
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

// The returned function takes `mutex` through address() and publish(), so it must not run with
// that mutex held. The node is published only when there is an address to go with its id.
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
        // A reference that comes home becomes the node itself, not a remote calling back through
        // the socket. An id that was never published here gives BAD_VALUE.
        if (wire.address == e.address()) {
            out->node = e.lookup(wire.id);
            return out->node ? android::OK : android::BAD_VALUE;
        }
        out->remote = e.remote(wire.address, wire.id);
        return android::OK;
    };
}

namespace {

constexpr char kTag[] = "ipc";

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

// A kept connection to `address`, the most recently used; -1 when none is kept.
int takePooled(Endpoint::State& s, const std::string& address) {
    // Removing the entry hands the descriptor to the caller, so no two threads ever exchange
    // frames on one connection. With idle holding A:5, B:6, A:7, a request for A gets 7.
    std::lock_guard<std::mutex> lock(s.pool_mutex);
    for (auto it = s.idle.rbegin(); it != s.idle.rend(); ++it) {
        if (it->first != address) continue;
        int fd = it->second;
        // A reverse iterator's base() is one element past the one it refers to, hence the step
        // forward before converting it for erase().
        s.idle.erase(std::next(it).base());
        return fd;
    }
    return -1;
}

// Takes ownership of `fd`. With kMaxPooled at 16, adding a 17th connection drops the front one,
// whatever its address, and closes it after the lock is released.
void keepPooled(Endpoint::State& s, const std::string& address, int fd) {
    int dropped = -1;
    {
        std::lock_guard<std::mutex> lock(s.pool_mutex);
        s.idle.emplace_back(address, fd);
        if (s.idle.size() > kMaxPooled) {
            dropped = s.idle.front().second;
            s.idle.pop_front();
        }
    }
    if (dropped >= 0) ::close(dropped);
}

}  // namespace

android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    // Encoded once, before the loop, so every attempt sends the same bytes and descriptors.
    android::status_t status = transactionFrame(s, id, code, flags, request, &body, &fds);
    if (status != android::OK) return status;

    const bool bounded = onServingThread();
    const Deadline deadline = bounded ? Clock::now() + kServingCallDeadline : Deadline::max();
    // A kept connection whose peer has gone (a restarted service manager), or that the server
    // closed as idle, refuses the send or is reset with the frame unread; the transaction then
    // was not delivered, and goes on a fresh connection.
    std::vector<uint8_t> answer;
    std::vector<Fd> reply_fds;
    int fd = -1;
    // Each kept connection that fails has already left the pool, and a fresh one is tried only
    // once. With two stale connections kept, the third pass connects anew and its result is final.
    for (;;) {
        fd = takePooled(s, address);
        const bool kept = fd >= 0;
        if (!kept) {
            int wait = -1;
            if (bounded)
                wait = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
            if ((fd = connectTo(address, wait)) < 0) {
                // Recorded as a time-out so that the warning below is logged; the caller gets
                // DEAD_OBJECT either way.
                if (bounded && errno == EAGAIN) status = android::TIMED_OUT;
                else return android::DEAD_OBJECT;
                break;
            }
        }
        status = sendFrame(fd, body, fds, deadline);
        const bool refused = status == android::DEAD_OBJECT;
        bool unread = false;
        if (status == android::OK) status = recvFrame(fd, &answer, &reply_fds, deadline, &unread);
        if (status == android::OK) break;
        ::close(fd);
        fd = -1;
        // Sending again is limited to frames the peer did not read. After a time-out the peer may
        // already have run the transaction, and a second send could run it twice.
        if (!kept || !(refused || unread)) break;
    }
    if (status == android::TIMED_OUT)
        __android_log_print(ANDROID_LOG_WARN, kTag, "a call to %s had no answer within %lld s: its peer is taken as dead",
                            address.c_str(), static_cast<long long>(kServingCallDeadline.count()));
    if (status != android::OK) {
        if (fd >= 0) ::close(fd);
        return android::DEAD_OBJECT;
    }
    ByteReader r(answer.data(), answer.size());
    uint32_t kind;
    int32_t remote_status;
    if (!r.read(&kind) || kind != kFrameReply || !r.read(&remote_status)) {
        ::close(fd);
        return android::DEAD_OBJECT;
    }
    // Pooled only now, with a complete reply frame taken off it, so the next user starts at a
    // frame boundary. An error status from the node does not count against the connection.
    keepPooled(s, address, fd);
    Message scratch;
    Message* out = reply ? reply : &scratch;
    // Cleared before the status is looked at, so a failed or one-way call leaves no old contents
    // in the caller's message.
    out->clear();
    if (remote_status != android::OK) return remote_status;
    if (flags & kFlagOneway) return android::OK;
    // The reader stands just past the kind and the status, where the encoded message begins.
    return decodeMessage(answer.data() + r.position(), r.remaining(), std::move(reply_fds),
                         s.resolving(), out);
}

OnewayDelivery::~OnewayDelivery() {
    if (fd_ >= 0) ::close(fd_);
}

// Always returns false, so that start() and advance() can end with `return finish(...)`. The
// connection is closed, never pooled, whatever the outcome.
bool OnewayDelivery::finish(android::status_t status) {
    status_ = status;
    step_ = Step::kDone;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
}

bool OnewayDelivery::start(const android::sp<Remote>& to, uint32_t code, const Message& request,
                           Clock::time_point deadline) {
    auto* remote = dynamic_cast<SocketRemote*>(to.get());
    // Remotes without a socket are called on the spot, so `deadline` does not bound them.
    if (remote == nullptr) return finish(to->transact(code, request, nullptr, kFlagOneway));
    android::status_t status =
        transactionFrame(remote->state(), remote->id(), code, kFlagOneway, request, &body_, &fds_);
    if (status != android::OK) return finish(status);
    address_ = remote->address();
    deadline_ = deadline;
    step_ = Step::kConnect;
    return advance();
}

// poll() ignores an entry with a negative descriptor, so while connecting it merely sleeps for the
// time-out.
pollfd OnewayDelivery::pollFor() const {
    short events = step_ == Step::kSend ? POLLOUT : POLLIN;
    return {step_ == Step::kConnect ? -1 : fd_, events, 0};
}

Clock::time_point OnewayDelivery::due() const {
    return step_ == Step::kConnect ? std::min(retry_, deadline_) : deadline_;
}

// The steps fall through: one call may connect, send and read the answer if the socket allows it.
// A step that cannot complete leaves `step_` as it is, and the next call resumes there.
bool OnewayDelivery::advance() {
    const Clock::time_point now = Clock::now();
    if (step_ == Step::kConnect) {
        if (now < retry_) return true;
        fd_ = connectTo(address_, 0);
        if (fd_ < 0) {
            // A listener whose backlog is full is tried again shortly.
            if (errno != EAGAIN) return finish(android::DEAD_OBJECT);
            if (now >= deadline_) return finish(android::TIMED_OUT);
            // The short pause keeps a full backlog from turning the caller's poll loop into a busy
            // one.
            retry_ = now + std::chrono::milliseconds(5);
            return true;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        step_ = Step::kSend;
    }
    if (step_ == Step::kSend) {
        // Only the first pass hands over the frame; later passes flush what the socket has not
        // taken yet.
        FrameWriter::Result sent = sending_ ? out_.flush(fd_) : out_.send(fd_, body_, fds_);
        sending_ = true;
        if (sent == FrameWriter::Result::kClosed) return finish(android::DEAD_OBJECT);
        if (sent == FrameWriter::Result::kDone) step_ = Step::kReceive;
    }
    if (step_ == Step::kReceive) {
        FrameReader::Result got = in_.pump(fd_);
        if (got == FrameReader::Result::kFrame) {
            ByteReader r(in_.body(), in_.bodySize());
            uint32_t kind;
            int32_t answer;
            // The receiver's own status becomes the result. A frame of another kind, or one too
            // short to hold a status, counts as a dead peer.
            return finish(r.read(&kind) && kind == kFrameReply && r.read(&answer) ? answer : android::DEAD_OBJECT);
        }
        if (got != FrameReader::Result::kMore) return finish(android::DEAD_OBJECT);
    }
    if (step_ == Step::kDone) return false;
    // Checked after the steps, so an answer that is already there wins over a deadline that has
    // just passed.
    return Clock::now() < deadline_ || finish(android::TIMED_OUT);
}

android::status_t transactOnewayWithin(const android::sp<Remote>& remote, uint32_t code,
                                       const Message& request, std::chrono::milliseconds limit) {
    OnewayDelivery delivery;
    if (!delivery.start(remote, code, request, Clock::now() + limit)) return delivery.status();
    for (;;) {
        pollfd p = delivery.pollFor();
        // Rounded up, because 0.4 ms left would otherwise become a time-out of 0 and make the loop
        // spin until the moment came.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(delivery.due() - Clock::now());
        ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        // The result of poll() is not needed: advance() finds out from the socket and the clock
        // what can be done.
        if (!delivery.advance()) return delivery.status();
    }
}

}  // namespace platform::ipc
