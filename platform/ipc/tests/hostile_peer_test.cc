// Servers against peers that misbehave on purpose, each a real process on real sockets: a
// callback peer that never answers, a peer that leaves thousands of references, registrations
// and watches behind, watchers that never take their notifications, registrants that do not
// accept or hide behind linked names, and a client that opens a thousand idle connections. A
// good client is served in normal time while each misbehaves and after.

#include "manager_process.h"

#include "../src/endpoint_state.h"

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform::ipc {
namespace {

using namespace test_support;

// Calls back the binder it is given (code 1) or answers at once (code 2); the reply's first
// word is the status of the call back.
class Relay : public Node {
public:
    android::status_t onMessage(uint32_t code, Message&& request, Message* reply, uint32_t) override {
        android::status_t status = android::OK;
        if (code == 1) {
            if (request.binders.size() != 1 || !request.binders[0].remote) return android::BAD_VALUE;
            Message none, answer;
            status = request.binders[0].remote->transact(1, none, &answer, 0);
        }
        ByteWriter(&reply->data).write<int32_t>(status);
        return android::OK;
    }
};

// A listener at a fresh abstract address that never accepts: connections wait in its backlog,
// and whatever is sent to them is never answered.
struct DeafListener {
    explicit DeafListener(const std::string& name, bool full = false) {
        address = "@ipchostile." + name + "." + std::to_string(::getpid());
        fd = listenAt(address);
        if (fd < 0 || !full) return;
        // Fills the backlog, so that further connections are not taken at all.
        ::listen(fd, 0);
        for (int i = 0; i < 256; ++i) {
            int stuck = connectTo(address, 0);
            if (stuck < 0) break;
            held.push_back(stuck);
        }
    }
    ~DeafListener() {
        for (int c : held) ::close(c);
        if (fd >= 0) ::close(fd);
    }
    std::string address;
    int fd = -1;
    std::vector<int> held;
};

TEST(CallbackPeer, NeverAnsweringCallbackCostsEachCallOnlyTheDeadline) {
    platform::TempFolder dir("ipchostile");
    ASSERT_TRUE(dir.ok());
    const std::string relay = dir / "relay";
    DeafListener deaf("callback");
    ASSERT_GE(deaf.fd, 0);
    // The service: one serving thread, as a service configured (1, true) has.
    Child service([&](Child& self) {
        Endpoint& e = Endpoint::self();
        if (e.listenAt(relay) != android::OK) return 1;
        e.setContextObject(android::sp<Node>(new Relay));
        e.configureThreadPool(1, true);
        self.ready();
        e.joinThreadPool();
    });
    ASSERT_TRUE(service.waitReady());
    // The bad client: eight calls at once, each asking the service to call the deaf peer.
    constexpr int kBadCalls = 8;
    Child bad([&](Child& self) {
        self.readyAndWait();
        std::atomic<int> right{0};
        std::vector<std::thread> calls;
        for (int i = 0; i < kBadCalls; ++i)
            calls.emplace_back([&] {
                Message request, reply;
                request.binders.push_back({nullptr, Endpoint::self().remote(deaf.address, 1)});
                auto start = Clock::now();
                android::status_t status = Endpoint::self().remote(relay, 0)->transact(1, request, &reply, 0);
                ByteReader r(reply.data.data(), reply.data.size());
                int32_t callback = 0;
                const auto took = Clock::now() - start;
                if (status == android::OK && r.read(&callback) && callback == android::DEAD_OBJECT &&
                    took >= kServingCallDeadline && took < std::chrono::seconds(60))
                    ++right;
            });
        for (auto& t : calls) t.join();
        return right == kBadCalls ? 0 : 1;
    });
    ASSERT_TRUE(bad.waitReady());

    android::sp<Remote> good = Endpoint::self().remote(relay, 0);
    auto ping = [&] {
        Message request, reply;
        auto start = Clock::now();
        EXPECT_EQ(good->transact(2, request, &reply, 0), android::OK);
        return Clock::now() - start;
    };
    ASSERT_LT(ping(), kNormalCall);
    bad.letGo();
    // While the service's one thread waits for the deaf peer, a good call waits at most for the
    // call in progress and one more: the bad client's other calls wait their turn behind it.
    int during = 0;
    int status = -1;
    for (auto end = Clock::now() + std::chrono::seconds(120); !bad.ended(&status) && Clock::now() < end; ++during)
        EXPECT_LT(ping(), 2 * kServingCallDeadline + kNormalCall) << "call " << during;
    EXPECT_EQ(status, 0) << "every bad call ends dead within its deadline";
    EXPECT_GT(during, 1);
    for (int i = 0; i < 20; ++i) EXPECT_LT(ping(), kNormalCall) << "after, call " << i;
}

TEST_F(ManagerProcess, PeerStateGoesWithThePeer) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps the shadow of memory once touched";
#endif
    constexpr int kPerClient = 256;  // names, and watches, one process may hold
    auto name = [](const char* kind, int i) { return "vendor.host." + std::string(kind) + std::to_string(i) + "@1.0::IPeer"; };
    // A peer that registers and watches all it may, sends 100,000 distinct references and a
    // registration of 1 MiB, waits while the others are served, and goes. Three of them, one
    // after another, forked before this process uses its endpoint.
    std::vector<std::unique_ptr<Child>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(std::make_unique<Child>([&](Child& self) {
            self.readyAndWait();
            int wrong = 0;
            android::sp<Node> node(new Nothing);
            for (int i = 0; i <= kPerClient; ++i) {
                // A node of its own for each, so each registration names another reference.
                android::status_t want = i < kPerClient ? android::OK : android::NO_MEMORY;
                wrong += registryAdd({name("peer", i)}, "default", {android::sp<Node>(new Nothing), nullptr}) != want;
                wrong += registryWatch(name("never", i), "default", android::sp<Node>(new Nothing)) != want;
            }
            const std::string self_address = Endpoint::self().address();
            uint64_t next = 1u << 20;
            auto naming = [&](const BinderRef&) { return WireRef{self_address, next++}; };
            for (int lookup = 0; lookup < 50; ++lookup) {
                Message get = registryRequest(kRegistryGet, {"vendor.host.none@1.0::INone"}, "default", 0);
                get.binders.assign(2000, {node, nullptr});
                wrong += callRaw(serviceManagerPath(), kRegistryGet, get, naming) != android::NAME_NOT_FOUND;
            }
            // 64 names of almost 16 KiB: longer than a name may be.
            std::vector<std::string> huge;
            for (int i = 0; i < 64; ++i) huge.push_back(std::string((16 << 10) - 64, static_cast<char>('a' + i % 26)));
            wrong += callRaw(serviceManagerPath(), kRegistryAdd, registryRequest(kRegistryAdd, huge, "default"),
                             [&](const BinderRef&) { return WireRef{self_address, 1}; }) != android::BAD_VALUE;
            self.readyAndWait();
            return wrong;
        }));
    auto peerRound = [&](int round) {
        Child& peer = *peers[round - 1];
        ASSERT_TRUE(peer.waitReady());
        peer.letGo();
        ASSERT_TRUE(peer.waitReady()) << "the peer did not finish its requests, round " << round;
        expectLookupsInNormalTime(20);
        BinderRef ref;
        EXPECT_EQ(registryGet(name("peer", 0), "default", &ref), android::OK);
        peer.letGo();
        EXPECT_EQ(peer.wait(), 0) << "requests answered otherwise than expected, round " << round;
        EXPECT_TRUE(eventually([&] { return registryGet(name("peer", kPerClient - 1), "default", &ref) == android::NAME_NOT_FOUND; }));
    };
    expectLookupsInNormalTime(5);
    const long idle = statusField(pid_, "VmRSS");
    ASSERT_GT(idle, 0);
    peerRound(1);
    const size_t descriptors = openDescriptors(pid_);  // the death watcher's, made on first use, included
    const long first = statusField(pid_, "VmRSS");
    // What the manager's allocator keeps of its busiest moment, once.
    EXPECT_LT(first, idle + 8192) << "idle " << idle << " kB, after one peer " << first << " kB";
    peerRound(2);
    peerRound(3);
    EXPECT_TRUE(eventually([&] { return statusField(pid_, "VmRSS") < first + 2048; }))
        << "after one peer " << first << " kB, after three " << statusField(pid_, "VmRSS") << " kB";
    EXPECT_LE(openDescriptors(pid_), descriptors);
    expectLookupsInNormalTime(5);
}

// Notices the registrations of one name, and when.
class Noticing : public Node {
public:
    android::status_t onMessage(uint32_t, Message&&, Message*, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
        return android::OK;
    }
    bool waitFor(int n, Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, until, [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

TEST_F(ManagerProcess, SilentWatchersDelayNoOtherWatcher) {
    const std::string watched = "vendor.host.watched@1.0::IWatched";
    constexpr int kSilent = 12;
    Child silent([&](Child& self) {
        std::vector<std::unique_ptr<DeafListener>> deaf;
        int wrong = 0;
        for (int i = 0; i < kSilent; ++i) {
            deaf.push_back(std::make_unique<DeafListener>("watcher" + std::to_string(i)));
            const std::string address = deaf.back()->address;
            wrong += callRaw(serviceManagerPath(), kRegistryWatch, registryRequest(kRegistryWatch, {watched}, "default"),
                             [&](const BinderRef&) { return WireRef{address, 1}; }) != android::OK;
        }
        self.readyAndWait();
        return wrong;
    });
    ASSERT_TRUE(silent.waitReady());
    android::sp<Noticing> good(new Noticing);
    Endpoint::self().startThreadPool();
    ASSERT_EQ(registryWatch(watched, "default", good), android::OK);
    android::sp<Node> service(new Nothing);
    for (int round = 1; round <= 3; ++round) {
        const auto start = Clock::now();
        ASSERT_EQ(registryAdd({watched}, "default", {service, nullptr}), android::OK);
        EXPECT_TRUE(good->waitFor(round, start + milliseconds(1000))) << "round " << round;
        good->waitFor(round, start + std::chrono::seconds(30));
    }
    expectLookupsInNormalTime(5);
    silent.letGo();
    EXPECT_EQ(silent.wait(), 0);
}

TEST_F(ManagerProcess, RegistrantThatDoesNotAcceptCostsTheServingThreadNothing) {
    constexpr int kRegistrants = 20;
    std::vector<std::unique_ptr<DeafListener>> full;
    for (int i = 0; i < kRegistrants; ++i) {
        full.push_back(std::make_unique<DeafListener>("full" + std::to_string(i), true));
        ASSERT_FALSE(full.back()->held.empty());
    }
    auto name = [](int i) { return "vendor.host.unreachable" + std::to_string(i) + "@1.0::IGone"; };
    expectLookupsInNormalTime(1);
    const auto start = Clock::now();
    for (int i = 0; i < kRegistrants; ++i) {
        const std::string address = full[i]->address;
        EXPECT_EQ(callRaw(path_, kRegistryAdd, registryRequest(kRegistryAdd, {name(i)}, "default"),
                          [&](const BinderRef&) { return WireRef{address, 1}; }),
                  android::OK);
    }
    // Twenty registrations waiting 200 ms each for their peers would take 4 s.
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    expectLookupsInNormalTime(5);
    // A registrant that never takes the manager's watch is taken as dead, and forgotten.
    BinderRef ref;
    for (int i = 0; i < kRegistrants; ++i)
        EXPECT_TRUE(eventually([&] { return registryGet(name(i), "default", &ref) == android::NAME_NOT_FOUND; },
                               milliseconds(10000)))
            << i;
}

TEST_F(ManagerProcess, RegistrationsThroughLinkedNamesKeepOneWatch) {
    constexpr int kLinks = 1100;
    auto name = [](int i) { return "vendor.host.linked" + std::to_string(i) + "@1.0::ILinked"; };
    const std::string socket = root_ / "peer.sock";
    Child peer([&](Child& self) {
        self.readyAndWait();
        Endpoint& e = Endpoint::self();
        if (e.listenAt(socket) != android::OK) return 100;
        const uint64_t id = e.publish(android::sp<Node>(new Nothing));
        e.startThreadPool();
        int accepted = 0, refused = 0;
        for (int i = 0; i < kLinks; ++i) {
            const std::string link = root_ / ("link" + std::to_string(i));
            std::error_code ec;
            std::filesystem::create_symlink(socket, link, ec);
            int32_t answer = callRaw(serviceManagerPath(), kRegistryAdd, registryRequest(kRegistryAdd, {name(i)}, "default"),
                                     [&](const BinderRef&) { return WireRef{link, id}; });
            accepted += answer == android::OK;
            refused += answer == android::NO_MEMORY;
        }
        self.readyAndWait();
        return accepted == 256 && refused == kLinks - 256 ? 0 : 1;
    });
    ASSERT_TRUE(peer.waitReady());
    expectLookupsInNormalTime(1);
    const size_t descriptors = openDescriptors(pid_);
    peer.letGo();
    ASSERT_TRUE(peer.waitReady());
    EXPECT_LT(openDescriptors(pid_), descriptors + 8);
    expectLookupsInNormalTime(5);
    BinderRef ref;
    EXPECT_EQ(registryGet(name(0), "default", &ref), android::OK);
    peer.letGo();
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(eventually([&] { return registryGet(name(0), "default", &ref) == android::NAME_NOT_FOUND; }));
    // The death watcher's wake pipe, made on first use, stays.
    EXPECT_TRUE(eventually([&] { return openDescriptors(pid_) <= descriptors + 2; }));
}

TEST_F(ManagerProcess, OneClientsIdleConnectionsLockNobodyOut) {
    constexpr int kIdle = 1100;
    Child hog([&](Child& self) {
        rlimit more{kIdle + 100, kIdle + 100};
        if (::setrlimit(RLIMIT_NOFILE, &more) != 0) return 100;
        std::vector<int> fds;
        for (int i = 0; i < kIdle; ++i) {
            int fd = connectTo(serviceManagerPath());
            if (fd < 0) return 1;
            fds.push_back(fd);
        }
        self.readyAndWait();
        for (int fd : fds) ::close(fd);
        return 0;
    });
    ASSERT_TRUE(hog.waitReady());
    expectLookupsInNormalTime(100);
    EXPECT_LT(openDescriptors(pid_), kMaxClientConnections + 32);
    hog.letGo();
    EXPECT_EQ(hog.wait(), 0);
    expectLookupsInNormalTime(20);
}

// The idle time-out, a death watch that outlives it, and a kept connection the manager closed
// meanwhile, which the next call replaces unseen.
TEST_F(ManagerProcess, IdleConnectionsCloseAfterTheirTimeOutButDeathWatchesStay) {
    class Died : public DeathObserver {
    public:
        void onRemoteDied() override { died = true; }
        std::atomic<bool> died{false};
    };
    expectLookupsInNormalTime(1);
    android::sp<Died> died(new Died);
    ASSERT_EQ(serviceRegistry()->linkToDeath(died), android::OK);
    const auto start = Clock::now();
    int idle = connectRaw();
    ASSERT_GE(idle, 0);
    timeval wait{30, 0};
    ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char c;
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
    const auto closed = Clock::now() - start;
    EXPECT_GE(closed, kIdleTimeout);
    EXPECT_LT(closed, std::chrono::seconds(30));
    ::close(idle);
    expectLookupsInNormalTime(3);
    EXPECT_FALSE(died->died);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    EXPECT_TRUE(eventually([&] { return died->died.load(); }));
}

}  // namespace
}  // namespace platform::ipc
