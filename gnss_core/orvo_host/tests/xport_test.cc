// XPORT: the factory by port type, local-socket names, the io worker's one-time disconnect and
// close from another thread, and the TCP server with its peer check.
#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/gnss_test_support.h"
#include "tests/xport_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/xport/peer_check.h"
#include "util/xport/xport.h"

namespace {

using gnss_test::wait_until;

// Drives client and server connections over real sockets on this machine and judges them by return
// values, by what the other end reads, and by recorded log lines and timers. Receive and server
// threads run on their own, so tests poll with wait_until before checking what those threads
// produce. Server tests start a listener, connect to it, then destroy the server before freeing
// its configuration texts. Accepted connections land in one static list shared by the tests, which
// has to be emptied after use. The final test checks two parsers without any socket.
class Xport : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();  // lines go to the recorder
    }
    void TearDown() override { gnss_test::reset_gnss_state(); }

    // Matches a whole line, not a part of one. The recorder is asked again on every call, so this
    // can be polled while other threads log.
    bool logged(const std::string& text) const {
        auto texts = router_.log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool logged_prefix(const std::string& prefix) const { return count_prefix(prefix) > 0; }
    int count_prefix(const std::string& prefix) const {
        int n = 0;
        // With a start position of 0, rfind can match only at the beginning of the line. The
        // comparison then adds 1 or 0.
        for (const auto& t : router_.log_texts()) n += t.rfind(prefix, 0) == 0;
        return n;
    }
    // Starts a server and waits until it listens.
    xport_t* listening_server(const std::string& host, const std::string& port, lal_port_config_t* cfg);

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
};

// A listening abstract local socket bound with exactly `length` bytes of address.
int listen_abstract(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero from the memset, which marks the name as abstract, and
    // the name follows from the second byte on.
    memcpy(a.sun_path + 1, name.data(), name.size());
    // In an abstract address every byte within the length belongs to the name. "GNSSND" needs the
    // offset plus 7; passing the full structure size would bind a different name, padded with
    // zeros.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Another test run on this machine may hold the name for a moment: try for a while.
    for (int i = 0; i < 100; i++) {
        // Up to 100 attempts with 50 ms between them, so about five seconds before the function
        // gives up with -1.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 && listen(fd, 2) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return -1;
}

TEST_F(Xport, LocalNamesMatchTheListenerExactly) {
    struct Case {
        std::string listener;  // abstract name as bound (without the zero byte)
        std::string host;      // what the port configuration says
        const char* cut_line;  // logged when the name is too long
    };
    const std::string long_name = "gnss_test_" + std::string(110, 'n');  // "@" + 120 characters in all
    // The second case tests the cut. sun_path has 108 bytes and the zero byte takes the first,
    // leaving 107 for the name. The host text has 120 characters with its "@", so it reaches the
    // listener only if exactly the first 107 characters after the "@" are kept.
    const Case cases[] = {
        {"GNSSND", "@GNSSND", nullptr},
        {long_name.substr(0, 107), "@" + long_name.substr(0, 119), "ERROR: abstract UDS name too long! (120 > 108)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const int listener = listen_abstract(c.listener);
        ASSERT_GE(listener, 0);
        // Port "0" selects a local socket, and the leading "@" an abstract name.
        const int fd = exTcpConnect(c.host.c_str(), "0", nullptr, nullptr);
        EXPECT_GE(fd, 0);
        // A successful connect has already queued the connection on the listener, so accept has
        // one to return.
        const int accepted = accept(listener, nullptr, nullptr);
        EXPECT_GE(accepted, 0);
        EXPECT_TRUE(logged("No port defined, using unix domain socket " + c.host));
        EXPECT_TRUE(logged("AF_UNIX connect succeeded"));
        if (c.cut_line) {
            EXPECT_TRUE(logged(c.cut_line));
        }
        close(fd);
        close(accepted);
        close(listener);
    }
    EXPECT_EQ(exTcpConnect("@gnss_test_nobody_listens", "0", nullptr, nullptr), -1);
    EXPECT_TRUE(logged("AF_UNIX connect failed, Connection refused"));
    EXPECT_EQ(exTcpConnect(nullptr, "0", nullptr, nullptr), -1);
}

TEST_F(Xport, UnregisteredPortTypesCreateNothing) {
    // Each of these types has to yield a null handle and a log line with its number.
    for (int type : {3, 7, 0, 99}) {
        lal_port_config_t port;
        memset(&port, 0, sizeof port);
        port.type = type;
        strcpy(port.name, "test");
        EXPECT_EQ(XPORT_Create(nullptr, nullptr, &port), nullptr);
        EXPECT_TRUE(logged("Port type " + std::to_string(type) + " does not have a registered Create function"));
    }
    EXPECT_TRUE(logged("XPORT_Create Port type 3, name: test"));
}

// Counts what a handle's owner is told.
struct Owner {
    // Guards received, which the receive thread appends to while the test thread reads it through
    // text(). The disconnect counter is atomic instead.
    std::mutex mutex;
    std::string received;
    std::atomic<int> disconnects{0};
    // The callbacks are plain functions, so the owner comes back as self, the pointer that wrap()
    // passed to XPORT_Init. Bytes are appended because a stream may deliver one write in several
    // pieces.
    static void receive(void* self, const uint8_t* bytes, int length) {
        auto* o = static_cast<Owner*>(self);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    static void disconnect(void* self) { static_cast<Owner*>(self)->disconnects++; }
    // Hands fd over to the new handle: the tests close only the other end of the pair themselves.
    // The owner must outlive the handle, which keeps calling back into it. A local value of 1
    // makes the connection a local client.
    xport_t* wrap(int fd, int local) {
        const xport_callbacks_t cb = {receive, nullptr, nullptr, disconnect};
        return XPORT_Init(&cb, this, XPORT_CreateTCPClientSOCK(fd, local));
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

TEST_F(Xport, PeerCloseEndsTheReceiveThreadAndDisconnectsOnce) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Owner owner;
    xport_t* handle = owner.wrap(sv[0], 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(XPORT_GetXPortConnection(handle)->kind, XPORT_KIND_LOCAL_CLIENT);
    XPORT_CreateIOWorkers(handle);
    XPORT_CreateIOWorkers(handle);  // a second call starts no second reader
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    EXPECT_TRUE(XPORT_TX_Data(handle, "xyz", 3));
    char back[3];
    ASSERT_EQ(read(sv[1], back, 3), 3);
    // Closing the far end is what ends the receive thread. The three bytes written earlier must
    // still be delivered before the disconnect.
    close(sv[1]);

    ASSERT_TRUE(wait_until([&] { return owner.disconnects.load() == 1; }));
    EXPECT_EQ(owner.text(), "abc");
    // Polled rather than checked directly, because the callback can raise the counter before the
    // thread has written this line.
    EXPECT_TRUE(wait_until([&] { return logged("io_worker_rx_thread: disconnected event delivered"); }));
    // Sending on the closed connection fails and would be a second reason to report a disconnect.
    // The log line shows that the callback has been cleared by then, so the count stays at 1.
    EXPECT_FALSE(XPORT_TX_Data(handle, "late", 4));
    EXPECT_TRUE(logged("io_worker_tx: cb.client.disconnect is NULL"));
    EXPECT_EQ(owner.disconnects.load(), 1);
    // Null data and a zero length are turned down as well.
    EXPECT_FALSE(XPORT_TX_Data(handle, nullptr, 4));
    EXPECT_FALSE(XPORT_TX_Data(handle, "x", 0));
    XPORT_Destroy(handle);
}

TEST_F(Xport, CloseFromAnotherThreadReleasesABlockedReceive) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Owner owner;
    xport_t* handle = owner.wrap(sv[0], 0);
    XPORT_CreateIOWorkers(handle);
    // Without this wait the close could come before the receive thread has started, and the test
    // would not cover a running receive.
    ASSERT_TRUE(wait_until([&] {
        pthread_mutex_lock(&handle->thread_lock);  // the receive thread sets it under this lock
        const bool running = handle->rx_running != 0;
        pthread_mutex_unlock(&handle->thread_lock);
        return running;
    }));
    // sv[1] stays open until the end of the test, so the receive can't end through the peer
    // closing; only the destroy can release it. Joining the closer guarantees that the destroy has
    // finished before the checks run.
    std::thread closer([&] { XPORT_Destroy(handle); });
    closer.join();
    // Released by the abort, not left behind when the bounded join gives up.
    EXPECT_FALSE(logged("lal assert:rx_thread not getting exited"));
    // Closing from this side also tells the owner, again exactly once.
    EXPECT_EQ(owner.disconnects.load(), 1);
    EXPECT_TRUE(logged("Closing TCP client XPORT"));
    EXPECT_TRUE(logged("Destroying TCP client XPORT"));
    close(sv[1]);
}

// Collects the connections a server hands over.
struct Accepted {
    // These members are static because on_connection receives only the connection and no context
    // pointer. The mutex is needed because the server hands connections over from its own thread.
    static std::mutex mutex;
    static std::vector<xport_connection_t*> conns;
    static void on_connection(xport_connection_t* conn) {
        std::lock_guard<std::mutex> lock(mutex);
        conns.push_back(conn);
    }
    static size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return conns.size();
    }
    // Destroys each collected connection through its own operations and empties the list, so the
    // next wait for a count of 1 starts from 0.
    static void release() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto* c : conns) c->ops.destroy(c);
        conns.clear();
    }
};
std::mutex Accepted::mutex;
std::vector<xport_connection_t*> Accepted::conns;

// Fills cfg with heap copies of both texts. The caller keeps cfg while the server lives and
// releases the copies with free_port_texts() after destroying it. A returned handle doesn't mean
// that the server is listening yet, since binding happens on its thread.
xport_t* start_server(const std::string& host, const std::string& port, lal_port_config_t* cfg) {
    memset(cfg, 0, sizeof *cfg);
    cfg->type = LAL_PORT_TCP_SERVER;
    strcpy(cfg->name, "Target");
    cfg->port.tcp.host = strdup(host.c_str());
    cfg->port.tcp.port = strdup(port.c_str());
    xport_callbacks_t cb = {};
    // A server has no bytes of its own to deliver, so its receive slot carries the handler for new
    // connections.
    cb.receive = xport_new_connection_slot(Accepted::on_connection);
    return XPORT_Create(&cb, nullptr, cfg);
}

void free_port_texts(lal_port_config_t* cfg) {
    free(const_cast<char*>(cfg->port.tcp.host));
    free(const_cast<char*>(cfg->port.tcp.port));
}

xport_t* Xport::listening_server(const std::string& host, const std::string& port, lal_port_config_t* cfg) {
    const char* line = "LAL TCP Server - listening for connections on port";
    // The recorder still holds lines from servers started earlier in the same test. Waiting for
    // the count to rise above this value, rather than for the line to be present, makes sure that
    // the new server is meant.
    const int before = count_prefix(line);
    xport_t* server = start_server(host, port, cfg);
    if (server && !wait_until([&] { return count_prefix(line) > before; })) ADD_FAILURE() << "server not listening";
    return server;
}

TEST_F(Xport, ServerHandsTcpAndLocalPeersOverByKind) {
    const int port = gnss_test::free_tcp_port();
    // The process id keeps test runs going on at the same time from claiming the same name.
    const std::string local = "@gnss_test_server_" + std::to_string(getpid());
    struct Case {
        std::string host, port, connect_host, connect_port;
        int kind;
        const char* accepted_line;
    };
    const Case cases[] = {
        {"ignored.example", std::to_string(port), "127.0.0.1", std::to_string(port), XPORT_KIND_TCP_CLIENT,
         "LAL TCP Server - connection from 127.0.0.1"},
        {local, "0", local, "0", XPORT_KIND_LOCAL_CLIENT, "LAL TCP Server - connection over UDS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        lal_port_config_t cfg;
        xport_t* server = listening_server(c.host, c.port, &cfg);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(XPORT_GetXPortConnection(server)->kind, XPORT_KIND_TCP_SERVER);
        const int fd = exTcpConnect(c.connect_host.c_str(), c.connect_port.c_str(), nullptr, nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(wait_until([] { return Accepted::count() == 1; }));
        EXPECT_EQ(Accepted::conns[0]->kind, c.kind);
        EXPECT_TRUE(logged(c.accepted_line));
        // The accepted connection carries bytes both ways.
        ASSERT_EQ(Accepted::conns[0]->ops.send(Accepted::conns[0], reinterpret_cast<const uint8_t*>("hi"), 2), 2);
        char buf[2];
        EXPECT_EQ(read(fd, buf, 2), 2);
        close(fd);
        // Has to come before the next case, which again waits for a count of exactly 1.
        Accepted::release();
        XPORT_Destroy(server);
        free_port_texts(&cfg);
        EXPECT_TRUE(logged_prefix("Stopping TCP server on port"));
        EXPECT_TRUE(logged("TCP server thread down"));
    }
}

TEST_F(Xport, BindInUseIsNotRetriedOtherBindErrorsAre) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, and getsockname() below reads
    // it back.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    lal_port_config_t cfg;
    xport_t* busy = start_server("127.0.0.1", std::to_string(port), &cfg);
    const std::string line =
        "LAL TCP Server - error binding socket to port " + std::to_string(port) + " : Address already in use";
    // The create call doesn't report the bind error; it shows up only in the log, from the server
    // thread.
    ASSERT_TRUE(wait_until([&] { return logged(line); }));
    XPORT_Destroy(busy);
    free_port_texts(&cfg);
    // A planned retry would appear here as a timer.
    EXPECT_TRUE(router_.timers().empty());
    close(holder);

    // A local socket in a folder that does not exist: another error, retried after 5000 ms.
    xport_t* missing = start_server(root_.path() + "/no/such/folder/socket", "0", &cfg);
    ASSERT_TRUE(wait_until([&] { return router_.timers().size() == 1; }));
    EXPECT_EQ(router_.timers()[0].delay_ms, 5000u);
    // A copy, so it can be fired again after more timers are recorded and after the server is
    // destroyed.
    const auto timer = router_.timers()[0];
    timer.fn(timer.arg);  // the LAL timer fires: the whole thread runs again
    // The second run fails in the same way and plans another retry, which proves that the whole
    // attempt was repeated.
    ASSERT_TRUE(wait_until([&] { return router_.timers().size() == 2; }));
    XPORT_Destroy(missing);
    timer.fn(timer.arg);  // a timer that fires after the server is gone finds nothing
    free_port_texts(&cfg);
    // Still 2: the late timer started no further attempt.
    EXPECT_EQ(router_.timers().size(), 2u);
}

TEST_F(Xport, PeersOutsideTheAllowedUidsAreRefused) {
    const int port = gnss_test::free_tcp_port();
    const std::string local = "@gnss_test_refuse_" + std::to_string(getpid());
    // Leave out the test's own uid.
    config_replace_db(XPORT_ALLOWED_UIDS_KEY, getuid() == 0 ? "4242" : "0", 0);
    // Runs once over TCP and once over a local socket, as the peer's uid has to be found in a
    // different way for each.
    for (const auto& [host, service] : {std::pair<std::string, std::string>{"127.0.0.1", std::to_string(port)},
                                        std::pair<std::string, std::string>{local, "0"}}) {
        SCOPED_TRACE(service);
        lal_port_config_t cfg;
        xport_t* server = listening_server(host, service, &cfg);
        // The connect succeeds even for a refused peer, because the kernel completes it before the
        // server accepts and checks the uid. The refusal becomes visible only as end of stream in
        // the read below.
        const int fd = exTcpConnect(host.c_str(), service.c_str(), nullptr, nullptr);
        ASSERT_GE(fd, 0);
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);  // closed by the server
        EXPECT_TRUE(logged("xport_peer_allowed: peer uid " + std::to_string(getuid()) + " refused"));
        // A refused connection never reaches the handler.
        EXPECT_EQ(Accepted::count(), 0u);
        close(fd);
        XPORT_Destroy(server);
        free_port_texts(&cfg);
    }
}

TEST_F(Xport, RootAdmitsItselfButNotAnotherUid) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to start a peer under another uid";
    const int port = gnss_test::free_tcp_port();
    const std::string local = "@gnss_test_uid_" + std::to_string(getpid());
    for (const auto& [host, service] : {std::pair<std::string, std::string>{"127.0.0.1", std::to_string(port)},
                                        std::pair<std::string, std::string>{local, "0"}}) {
        SCOPED_TRACE(service);
        lal_port_config_t cfg;
        xport_t* server = listening_server(host, service, &cfg);
        // No uid list is set in this test, so the server's default rule decides: uid 65534 is
        // closed out, while root, which runs the server, gets in.
        const std::string out = gnss_test::connect_as_uid(65534, host, service);
        EXPECT_EQ(out, "closed");
        EXPECT_TRUE(wait_until([&] { return logged("xport_peer_allowed: peer uid 65534 refused"); }));
        // Still empty after the refusal, so the connection counted next can only be root's.
        EXPECT_EQ(Accepted::count(), 0u);
        const int fd = exTcpConnect(host.c_str(), service.c_str(), nullptr, nullptr);  // root: admitted
        EXPECT_TRUE(wait_until([] { return Accepted::count() == 1; }));
        close(fd);
        Accepted::release();
        XPORT_Destroy(server);
        free_port_texts(&cfg);
    }
}

TEST_F(Xport, ConnectWithATimeLimitReportsItsStatus) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string open_port = std::to_string(ntohs(a.sin_port));
    // Nothing listens on this port, so connecting to it is refused.
    const std::string closed_port = std::to_string(gnss_test::free_tcp_port());

    int status = 0;
    const int fd = exTcpConnectEx("127.0.0.1", open_port.c_str(), &status);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(status, EXTCP_STATUS_CONNECTED);
    // A successful connect may log either of two lines, and both count.
    EXPECT_TRUE(logged("Connection opened_1!") || logged("Connection opened_2!"));
    close(fd);
    EXPECT_EQ(exTcpConnectEx("127.0.0.1", closed_port.c_str(), &status), -1);
    // A refusal may come from the connect call itself or be found afterwards on the socket, hence
    // two accepted codes.
    EXPECT_TRUE(status == EXTCP_STATUS_CONNECT || status == EXTCP_STATUS_SOCKOPT) << status;
    EXPECT_EQ(exTcpConnectEx(nullptr, "1", &status), -1);
    EXPECT_EQ(status, EXTCP_STATUS_NO_ARGS);
    // The spaces make this an invalid host name, so the attempt ends at the lookup.
    EXPECT_EQ(exTcpConnectEx("no such host.invalid", "1", &status), -1);
    EXPECT_EQ(status, EXTCP_STATUS_LOOKUP);
    close(listener);
}

TEST(XportPeerCheck, ParsesTheKernelTableAndTheSetting) {
    uint32_t la, ra, uid;
    uint16_t lp, rp;
    EXPECT_TRUE(xport_parse_proc_net_tcp_line(
        "   3: 0100007F:9C40 0100007F:1D8D 01 00000000:00000000 00:00000000 00000000  1000        0 123 1 0 20 4 30 10 -1",
        &la, &lp, &ra, &rp, &uid));
    EXPECT_EQ(la, 0x0100007Fu);
    EXPECT_EQ(lp, 0x9C40);
    EXPECT_EQ(rp, 7565);
    EXPECT_EQ(uid, 1000u);
    // The header row, a cut line, an empty line and a uid that isn't a number must each be
    // rejected.
    for (const char* bad : {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid",
                            "   3: 0100007F:9C40", "", "   3: 0100007F:9C40 0100007F:1D8D 01 0:0 0:0 0 x 0"})
        EXPECT_FALSE(xport_parse_proc_net_tcp_line(bad, &la, &lp, &ra, &rp, &uid)) << bad;

    uint32_t uids[4];
    // Returns the number of entries, and blanks after a comma are accepted.
    EXPECT_EQ(xport_parse_uid_list("0, 1000,1021", uids, 4), 3);
    EXPECT_EQ(uids[2], 1021u);
    // One bad entry rejects the whole list with -1. Five entries for four places are an error too,
    // not a shortened list.
    for (const char* bad : {"1000,", "abc", "1,2,3,4,5", "-1", "12 34"}) EXPECT_EQ(xport_parse_uid_list(bad, uids, 4), -1) << bad;
}

}  // namespace
