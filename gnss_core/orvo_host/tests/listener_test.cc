// The library's listeners and router under hostile and careless peers, with real sockets: a
// remote-log peer reset while the log is written to it, connect-and-leave storms, a user that
// never reads, a slow partial frame, a flood, a daemon that stops reading, a client accepted
// without descriptors to spare, and op-state changes from another thread while users come and
// go. Each scenario runs the LAL in a child of its own against a daemon played by the test.
#include <errno.h>
#include <stddef.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "betp/betp_frame.h"
#include "lal/lal_router.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "tests/lal_test_support.h"
#include "tests/log_stream_support.h"
#include "tests/xport_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/xport/local_address.h"
#include "util/xport/log_clients.h"

namespace gnss_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kExchangeMsgid = 0x0211;  // TGT input: to the device and to every other user
constexpr uint16_t kUsersOnlyMsgid = 0x0113;  // TGT output: to the users only
constexpr uint16_t kOspInputMsgid = 0x0365;   // OSP input: the device and TCP users, never local-socket users
constexpr uint16_t kBigTgtMsgid = 0x0614;     // TGT input of 771 bytes
constexpr int kServedMs = 5000;               // "normal time" for one message, generous for a loaded machine

// The GNSS daemon as the test plays it: an abstract local socket; on each connection it says
// the device is enabled, then reads (and counts) what it gets unless told to stop reading.
class FakeDaemon {
public:
    FakeDaemon() {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len;
        xport_local_address("@GNSSND", &a, &len);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 4) != 0)
            ADD_FAILURE() << "daemon socket: " << strerror(errno);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeDaemon() {
        stop_.store(true);
        shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        }
        cond_.notify_all();
        thread_.join();
        close(listener_);
    }

    void set_reading(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = on;
        cond_.notify_all();
    }
    uint64_t bytes_read() const { return read_.load(); }
    // Sends one frame to the library (false when no client or the send failed).
    bool send(unsigned proto, uint16_t msgid, const void* payload, uint16_t length) {
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t n = 0;
        if (BETP_Wrapper(proto, BETP_CHECK_CRC32, msgid, static_cast<const uint8_t*>(payload), length, frame.data(), &n,
                         BETP_SEQ_NONE) != 0)
            return false;
        std::lock_guard<std::mutex> lock(send_mutex_);
        const int fd = client_fd();
        return fd >= 0 && ::send(fd, frame.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }

private:
    int client_fd() {
        std::lock_guard<std::mutex> lock(mutex_);
        return client_;
    }
    void run() {
        while (!stop_.load()) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = fd;
            }
            const uint8_t opstate[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // hw id, rom id, enabled
            send(0, 0x0101, opstate, sizeof opstate);
            uint8_t chunk[65536];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    cond_.wait(lock, [&] { return reading_ || stop_.load(); });
                }
                if (stop_.load()) break;
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                read_.fetch_add(static_cast<uint64_t>(n));
            }
            std::lock_guard<std::mutex> send_lock(send_mutex_);
            std::lock_guard<std::mutex> lock(mutex_);
            close(client_);
            client_ = -1;
        }
    }

    int listener_ = -1;
    int client_ = -1;
    bool reading_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> read_{0};
    std::mutex mutex_;
    std::mutex send_mutex_;
    std::condition_variable cond_;
    std::thread thread_;
};

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;  // the directory's own
}

long resident_kb() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int remote_users() { return lal_router_detail::router().remote_count.load(); }

std::unique_ptr<RemoteUser> connect_user(int tcp_port, const char* local) {
    std::unique_ptr<RemoteUser> user;
    eventually(
        [&] {
            user = std::make_unique<RemoteUser>(tcp_port, local);
            return user->connected();
        },
        kServedMs);
    return user;
}

// A started LAL with a TCP user port and a local-socket user port against the fake daemon,
// the device enabled, and two local-socket users that exchange messages.
struct Rig {
    int tcp_port = free_tcp_port();
    const char* local = "@gnss_test_listeners";
    std::unique_ptr<FakeDaemon> daemon;
    std::unique_ptr<RemoteUser> a, b;
    int base_users = 0;

    explicit Rig(bool record_log = true) {
        reset_gnss_state();
        if (record_log) new RouterRecorder;  // log lines are recorded, not routed; kept while the LAL runs
        daemon = std::make_unique<FakeDaemon>();
        configure_daemon_link();
        add_user_port("users", tcp_port, nullptr);
        add_user_port("local users", 0, local);
        if (!LAL_Start(true)) ADD_FAILURE() << "LAL_Start";
        LAL_StartCompleted();
        if (!eventually([] { return lal_router_detail::opstate_enabled(); }, 20000)) ADD_FAILURE() << "no device";
        a = connect_user(0, local);
        b = connect_user(0, local);
        if (!a->connected() || !b->connected()) ADD_FAILURE() << "users";
        if (!eventually([] { return remote_users() == 2; }, 20000)) ADD_FAILURE() << "users registered";
        base_users = remote_users();
    }
    ~Rig() {
        a.reset();
        b.reset();
        daemon.reset();
    }

    // One message from `from` reaches `to`; the time it took, or -1 when it did not in kServedMs.
    static int64_t exchange(RemoteUser& from, RemoteUser& to) {
        const size_t before = to.got(KAXO_PARSER_TGT, kExchangeMsgid).size();
        std::vector<uint8_t> m(layout_size(KAXO_PARSER_TGT, kExchangeMsgid));
        const auto start = Clock::now();
        from.send(KAXO_PARSER_TGT, kExchangeMsgid, m.data(), static_cast<uint32_t>(m.size()));
        if (!eventually([&] { return to.got(KAXO_PARSER_TGT, kExchangeMsgid).size() > before; }, kServedMs)) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    void served(const char* when) {
        EXPECT_GE(exchange(*a, *b), 0) << when;
        EXPECT_GE(exchange(*b, *a), 0) << when;
    }
};

// A peer connects to the encrypted log server, receives log output, then resets its
// connection while the log is being written to it (other users keep connecting, which logs).
// The users are served before and after, twenty peers in a row; the lines raised inside the
// failed write never enter it again.
TEST(LalListeners, RemoteLogPeerResetMidWriteNeverFreezesTheUsers) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        install_test_log_key();
        const Bytes key = test_log_key();
        Rig rig(false);  // the log goes through the router to the remote-log client
        const int log_port = free_tcp_port();
        config_replace_db("encrypted_tcp_server_port", std::to_string(log_port).c_str(), 0);
        ASSERT_NE(LAL_Register_XPORT_Connection(XPORT_CreateEncryptedTCPServerClient(key.data(), 32)), nullptr);

        // Log lines all the time: users that connect and leave.
        std::atomic<bool> stop{false};
        std::thread churn([&] {
            while (!stop.load()) {
                const int fd = connect_user_socket(rig.tcp_port, nullptr);
                if (fd >= 0) close(fd);
                usleep(2000);
            }
        });
        for (int round = 0; round < 20; round++) {
            SCOPED_TRACE(round);
            rig.served("before");
            int peer = -1;
            ASSERT_TRUE(eventually([&] { return (peer = exTcpConnect("127.0.0.1", std::to_string(log_port).c_str(), nullptr, nullptr)) >= 0; }, kServedMs));
            pollfd p = {peer, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, kServedMs), 1) << "no log output to the peer";
            const linger reset = {1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(peer);
            rig.served("after");
            ASSERT_TRUE(eventually([] { return xport_remote_log_peer() == nullptr; }, kServedMs));
        }
        stop.store(true);
        churn.join();
        // The churned users leave before the process does, their readers joined: with the
        // listeners gone no user arrives; one pass adds every queued user; once the count is
        // back, each removal has taken its user out, and the next pass has joined its reader.
        lal_servers_destroy();
        rig.served("at the end");
        // The remote-log client is a remote user too.
        ASSERT_TRUE(eventually([&] { return remote_users() == rig.base_users + 1; }, kServedMs)) << remote_users();
        rig.served("after the churn");
        printf("remote log: %llu lines raised inside a write were dropped\n",
               static_cast<unsigned long long>(xport_remote_log_dropped()));
    });
    EXPECT_EQ(r.status, 0);
}

// 300 users that connect and close at once, on both ports, while the daemon sends to the
// users: every one of them is removed with its descriptors.
TEST(LalListeners, ConnectAndCloseStormLeavesNoUserOrDescriptorBehind) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        rig.served("before");
        const int descriptors = open_descriptors();
        std::atomic<bool> stop{false};
        std::thread traffic([&] {
            const uint8_t one = 0;
            while (!stop.load()) {
                rig.daemon->send(KAXO_PARSER_TGT, kUsersOnlyMsgid, &one, 1);
                usleep(1000);
            }
        });
        std::vector<std::thread> storm;
        for (int t = 0; t < 3; t++)
            storm.emplace_back([&, t] {
                for (int i = 0; i < 100; i++) {
                    const int fd = connect_user_socket(i % 2 ? rig.tcp_port : 0, rig.local);
                    if (fd >= 0) close(fd);
                    (void)t;
                }
            });
        for (auto& t : storm) t.join();
        rig.served("during the traffic");
        stop.store(true);
        traffic.join();
        EXPECT_TRUE(eventually([&] { return remote_users() == rig.base_users; }, 20000)) << remote_users();
        EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors; }, 20000))
            << open_descriptors() << " against " << descriptors;
        rig.served("after");
    });
    EXPECT_EQ(r.status, 0);
}

// A user that never reads fills its socket and its connection's backlog and is dropped; the
// users that read get every message, sent in bursts they can take.
TEST(LalListeners, NeverReadingUserIsDroppedOthersAreServed) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        const int silent = connect_user_socket(0, rig.local);
        ASSERT_GE(silent, 0);
        ASSERT_TRUE(eventually([&] { return remote_users() == rig.base_users + 1; }, kServedMs));
        std::vector<uint8_t> big(layout_size(KAXO_PARSER_TGT, kBigTgtMsgid));
        const size_t before = rig.b->got(KAXO_PARSER_TGT, kBigTgtMsgid).size();
        constexpr int kBurst = 100;  // 78 kB
        constexpr int kMessages = 800;  // 620 kB: more than a local socket and a backlog hold
        for (int sent = 0; sent < kMessages;) {
            for (int i = 0; i < kBurst; i++, sent++)
                lal_SendBETPToUsers(big.data(), static_cast<int>(big.size()), KAXO_PARSER_TGT, kBigTgtMsgid);
            ASSERT_TRUE(eventually([&] {
                return rig.a->got(KAXO_PARSER_TGT, kBigTgtMsgid).size() == before + sent &&
                       rig.b->got(KAXO_PARSER_TGT, kBigTgtMsgid).size() == before + sent;
            }, kServedMs)) << sent;
        }
        EXPECT_TRUE(eventually([&] { return remote_users() == rig.base_users; }, kServedMs)) << "not dropped";
        rig.served("after");
        close(silent);
    });
    EXPECT_EQ(r.status, 0);
}

// A user holding half a frame and adding one byte now and then delays nobody else.
TEST(LalListeners, SlowPartialFrameDelaysNobodyElse) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        const int slow = connect_user_socket(rig.tcp_port, nullptr);
        ASSERT_GE(slow, 0);
        std::vector<uint8_t> m(layout_size(KAXO_PARSER_TGT, kExchangeMsgid));
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t n = 0;
        ASSERT_EQ(BETP_Wrapper(KAXO_PARSER_TGT, BETP_CHECK_CRC32, kExchangeMsgid, m.data(), static_cast<uint16_t>(m.size()),
                               frame.data(), &n, BETP_SEQ_NONE),
                  0);
        ASSERT_EQ(send(slow, frame.data(), n / 2, MSG_NOSIGNAL), static_cast<ssize_t>(n / 2));
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> pos{n / 2};
        std::thread dribble([&] {
            for (; pos.load() < n - 1 && !stop.load(); pos.fetch_add(1)) {
                (void)!send(slow, &frame[pos.load()], 1, MSG_NOSIGNAL);
                usleep(100 * 1000);
            }
        });
        int64_t worst = 0;
        for (int i = 0; i < 10; i++) {
            const int64_t ms = Rig::exchange(*rig.a, *rig.b);
            ASSERT_GE(ms, 0);
            worst = std::max(worst, ms);
        }
        stop.store(true);
        dribble.join();
        // The slow frame, completed, still reaches the others.
        const size_t before = rig.a->got(KAXO_PARSER_TGT, kExchangeMsgid).size();
        ASSERT_EQ(send(slow, &frame[pos.load()], n - pos.load(), MSG_NOSIGNAL), static_cast<ssize_t>(n - pos.load()));
        EXPECT_TRUE(eventually([&] { return rig.a->got(KAXO_PARSER_TGT, kExchangeMsgid).size() == before + 1; }, kServedMs));
        printf("slowest exchange beside a slow partial frame: %lld ms\n", static_cast<long long>(worst));
        close(slow);
    });
    EXPECT_EQ(r.status, 0);
}

// One user floods the router with 35 MB of 15-byte frames: its reader is throttled at its
// queue bound, the queues and the process stay small and the other users are served
// throughout.
TEST(LalListeners, FloodFromOneUserIsThrottledMemoryStaysBounded) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        rig.served("before");
        const long start_kb = resident_kb();
        const int flooder = connect_user_socket(rig.tcp_port, nullptr);
        ASSERT_GE(flooder, 0);
        // Protocol 4 with one byte: to the TCP users (here only the flooder, never echoed).
        const uint8_t payload = 7;
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t n = 0;
        ASSERT_EQ(BETP_Wrapper(KAXO_PARSER_RAW4, BETP_CHECK_CRC32, 0x0102, &payload, 1, frame.data(), &n, BETP_SEQ_NONE), 0);
        ASSERT_EQ(n, 15u);
        std::vector<uint8_t> block;
        while (block.size() < 60 * 1024) block.insert(block.end(), frame.begin(), frame.begin() + n);
        constexpr size_t kFlood = 35u << 20;
        std::atomic<size_t> sent{0};
        std::thread flood([&] {
            while (sent.load() < kFlood) {
                const ssize_t k = send(flooder, block.data(), block.size(), MSG_NOSIGNAL);
                if (k <= 0) break;
                sent.fetch_add(static_cast<size_t>(k));
            }
        });
        long peak_kb = start_kb;
        int peak_items = 0;
        for (int i = 0; i < 20; i++) {
            const int64_t ms = Rig::exchange(*rig.a, *rig.b);
            EXPECT_GE(ms, 0) << "exchange " << i << " during the flood";
            peak_kb = std::max(peak_kb, resident_kb());
            peak_items = std::max(peak_items, LAL_GetPendingRxSize() + LAL_GetPendingTxSize());
        }
        // The flood goes on until it is all sent or the others have been served a while.
        eventually([&] {
            peak_items = std::max(peak_items, LAL_GetPendingRxSize() + LAL_GetPendingTxSize());
            return sent.load() >= kFlood;
        }, 3000);
        const size_t during = sent.load();
        shutdown(flooder, SHUT_RDWR);  // ends a flood the library still holds back
        flood.join();
        close(flooder);
        peak_kb = std::max(peak_kb, resident_kb());
        printf("flood: %zu of %zu bytes sent; at most %d items queued; resident %ld -> %ld kB\n", during, kFlood,
               peak_items, start_kb, peak_kb);
        // Each queued item costs at least its record and a byte of the user's bound.
        EXPECT_LE(peak_items, LAL_ROUTER_USER_QUEUE_BYTES / static_cast<int>(sizeof(lal_tx_msg_t) + 1) + 64);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak_kb - start_kb, 64 * 1024);  // (AddressSanitizer keeps freed memory in quarantine)
#endif
        rig.served("after");
    });
    EXPECT_EQ(r.status, 0);
}

// The daemon stops reading: its link keeps what it cannot take, the device queue holds the
// rest, and the users are answered meanwhile; once it reads again everything arrives.
TEST(LalListeners, DaemonThatStopsReadingCostsOnlyItsQueue) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        rig.served("before");
        const uint64_t before = rig.daemon->bytes_read();
        rig.daemon->set_reading(false);
        std::vector<uint8_t> big(layout_size(KAXO_PARSER_TGT, kBigTgtMsgid));
        constexpr int kMessages = 2000;  // 1.5 MB: more than the daemon's socket holds
        for (int i = 0; i < kMessages; i++)
            lal_SendBETPToDevice(big.data(), static_cast<int>(big.size()), KAXO_PARSER_TGT, kBigTgtMsgid);
        ASSERT_TRUE(eventually([] { return LAL_GetPendingTxSize() > 0 && LAL_GetPendingTxSize() < kMessages; }, kServedMs));
        for (int i = 0; i < 5; i++) rig.served("while the daemon does not read");
        EXPECT_GT(LAL_GetPendingTxSize(), 0);  // still held: the daemon has not read
        rig.daemon->set_reading(true);
        EXPECT_TRUE(eventually([] { return LAL_GetPendingTxSize() == 0; }, 20000)) << LAL_GetPendingTxSize();
        EXPECT_TRUE(eventually([&] { return rig.daemon->bytes_read() - before >= kMessages * big.size(); }, 20000));
        rig.served("after");
    });
    EXPECT_EQ(r.status, 0);
}

// A client accepted when the process has one or two descriptors left (the socket, but no
// pipes for its select) is refused at once; the process lives on and serves once
// descriptors are back.
TEST(LalListeners, ClientWithoutSpareDescriptorsIsRefusedProcessLives) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        rig.served("before");
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit low = {static_cast<rlim_t>(open_descriptors() + 64), limit.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int spare : {2, 3}) {  // the client's own socket takes one
            SCOPED_TRACE(spare);
            std::vector<int> filler;
            for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
            ASSERT_EQ(errno, EMFILE);
            for (int i = 0; i < spare; i++) {
                close(filler.back());
                filler.pop_back();
            }
            const int client = connect_user_socket(0, rig.local);
            ASSERT_GE(client, 0);
            char c;
            pollfd p = {client, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 20000), 1);
            EXPECT_EQ(recv(client, &c, 1, 0), 0);  // refused: closed without a byte
            close(client);
            for (int fd : filler) close(fd);
            rig.served("with descriptors back");
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_TRUE(eventually([&] { return remote_users() == rig.base_users; }, kServedMs));
    });
    EXPECT_EQ(r.status, 0);
}

// Op-state changes from another thread (as the CHPP link's work thread makes them) while
// local users register and leave and remote users connect and leave: every user that stays
// ends with the last op-state.
TEST(LalListeners, OpStateFromAnotherThreadWhileUsersComeAndGo) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        Rig rig;
        LocalUser stays(0);
        ASSERT_TRUE(eventually([&] { return !stays.opstates().empty(); }, kServedMs));
        const int base_local = lal_router_detail::router().local_count.load();
        std::atomic<bool> stop{false};
        std::thread opstate([&] {
            for (int i = 0; !stop.load(); i++) {
                lal_router_opstate(i % 2 == 0);
                usleep(1000);
            }
        });
        std::thread locals([&] {
            static const lal_registration_t reg = {"churn", [](const tBETP_COMMON_OPSTATE_tag*) {}, nullptr,
                                                   [](const void*, uint32_t, unsigned, uint16_t) {}};
            for (int i = 0; i < 200; i++) {
                lal_registered_user_t* u = LAL_Register(&reg, nullptr);
                if (i % 3) usleep(200);
                LAL_Unregister(u);
            }
        });
        std::thread remotes([&] {
            for (int i = 0; i < 100; i++) {
                std::unique_ptr<RemoteUser> u = std::make_unique<RemoteUser>(i % 2 ? rig.tcp_port : 0, rig.local);
                if (i % 3) usleep(500);
            }
        });
        locals.join();
        remotes.join();
        stop.store(true);
        opstate.join();
        lal_router_opstate(false);
        lal_router_opstate(true);
        EXPECT_TRUE(eventually([&] { return !stays.opstates().empty() && stays.opstates().back() == 1; }));
        EXPECT_TRUE(eventually([&] {
            auto got = rig.a->got(LAL_OPSTATE_PROTO, LAL_OPSTATE_MSGID);
            constexpr size_t kEnabled = offsetof(tBETP_COMMON_OPSTATE_tag, enabled);
            return !got.empty() && got.back().data.size() > kEnabled && got.back().data[kEnabled] == 1;
        }));
        EXPECT_TRUE(eventually([&] { return remote_users() == rig.base_users; }, 20000)) << remote_users();
        EXPECT_TRUE(eventually([&] { return lal_router_detail::router().local_count.load() == base_local; }, kServedMs))
            << lal_router_detail::router().local_count.load();
        rig.served("after");
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
