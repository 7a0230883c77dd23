// The LAL state machine against the simulated GNSS daemon as a process: connection, code
// load skipped, transmission held until the daemon's op-state, reconnects and retries; and
// the state requests, chip information file and memory check on their own.
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "lal/lal_timer.h"
#include "tests/lal_test_support.h"
#include "util/time_util.h"

namespace gnss_test {
namespace {

constexpr uint16_t kPosReq3 = 869;  // OSP 101/3: device-bound, no interceptor acts on it

// Counts the device-bound frames it sees (none before the op-state opens transmission); on
// the first one it queues a marker for the users and notes, when the marker reaches it, how
// many frames the pass had written by then: the marker is delivered in the receive step of
// that same pass.
std::atomic<int> g_tx_seen{0};
std::atomic<int> g_tx_at_marker{-1};
constexpr uint16_t kMarker = 275;  // TGT 19/1, users only

bool count_tx(const uint8_t*, uint32_t, unsigned, uint16_t) {
    if (g_tx_seen.fetch_add(1) == 0) {
        uint8_t marker = 9;
        lal_SendBETPToUsers(&marker, 1, KAXO_PARSER_TGT, kMarker);
    }
    return false;
}
bool see_marker(lal_rx_msg_t* item) {
    if (item->proto == KAXO_PARSER_TGT && item->msgid == kMarker && item->length == 1 &&
        static_cast<uint8_t*>(item->data)[0] == 9)
        g_tx_at_marker.store(g_tx_seen.load());
    return false;
}
lal_chip_interceptor_t g_counter = {"test_counter", count_tx, see_marker, nullptr};

std::atomic<pid_t> g_timer_tid{0};
void note_timer_thread(int) { g_timer_tid.store(static_cast<pid_t>(syscall(SYS_gettid))); }

TEST(LalDaemonLink, HeldItemsLeaveInOrderAfterTheOpstate1024PerPass) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        configure_daemon_link();
        SimDaemon daemon({"--opstate", "0"});
        lal_router_init();
        lal_router_add_chip_interceptor(&g_counter);
        ASSERT_TRUE(LAL_Start(true));
        LocalUser user(0);
        LAL_StartCompleted();
        ASSERT_TRUE(daemon.wait_count("connected", 1));
        ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }));

        constexpr int kItems = 3000;
        for (int i = 0; i < kItems; i++) {
            osp_pos_req_3_t m = {};
            m.field1 = static_cast<uint16_t>(i);
            ASSERT_EQ(LAL_SendBETP(&m, sizeof m, KAXO_PARSER_OSP, kPosReq3), 1);
        }
        usleep(300 * 1000);
        EXPECT_TRUE(daemon.frames_of(KAXO_PARSER_OSP, kPosReq3).empty()) << "written before the op-state";
        EXPECT_GE(LAL_GetPendingTxSize(), kItems);  // with the log records for the daemon
        EXPECT_EQ(g_tx_seen.load(), 0);

        daemon.command("opstate 1");
        ASSERT_TRUE(eventually([&] { return daemon.frames_of(KAXO_PARSER_OSP, kPosReq3).size() == kItems; }, 20000));
        const auto frames = daemon.frames_of(KAXO_PARSER_OSP, kPosReq3);
        for (int i = 0; i < kItems; i++) {
            ASSERT_EQ(frames[i].crc, "ok");
            ASSERT_EQ(frames[i].fields, "pos_req_3:" + std::to_string(i) + ",0,0,0,0,0") << "item " << i;
        }
        // A pass writes at most its cap, and less when the daemon's socket is full (the state
        // thread comes back to it rather than wait).
        EXPECT_GT(g_tx_at_marker.load(), 0);
        EXPECT_LE(g_tx_at_marker.load(), LAL_ROUTER_ITEMS_PER_PASS);
        EXPECT_EQ(user.opstates(), (std::vector<int>{0, 1}));

        // Timers fire on the state thread, the thread that serves the users.
        LAL_Timer_Add(1, note_timer_thread, 0);
        ASSERT_TRUE(eventually([] { return g_timer_tid.load() != 0; }));
        ASSERT_FALSE(user.got().empty());
        EXPECT_EQ(g_timer_tid.load(), user.got().back().tid);
        EXPECT_NE(g_timer_tid.load(), static_cast<pid_t>(syscall(SYS_gettid)));
    });
    EXPECT_EQ(r.status, 0);
}

// Senders on several threads at once while the state thread drains: every wake-up a sender
// needs is given (a lost one would leave its items queued with nothing left to wake the
// thread), and each sender's items leave in its own order, to the daemon and to a user.
TEST(LalDaemonLink, ConcurrentSendersAreAllServedInTheirOrder) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        configure_daemon_link();
        SimDaemon daemon;
        ASSERT_TRUE(LAL_Start(true));
        LocalUser user(0);
        LAL_StartCompleted();
        ASSERT_TRUE(eventually([&] { return user.opstates() == std::vector<int>({0, 1}); }));

        constexpr int kSenders = 4;
        constexpr int kEach = 500;
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; t++)
            senders.emplace_back([t] {
                for (int i = 0; i < kEach; i++) {
                    osp_pos_req_3_t m = {};
                    m.field1 = static_cast<uint16_t>(t * kEach + i);
                    LAL_SendBETP(&m, sizeof m, KAXO_PARSER_OSP, kPosReq3);
                }
            });
        for (auto& s : senders) s.join();
        constexpr size_t kAll = kSenders * kEach;
        ASSERT_TRUE(eventually(
            [&] {
                return daemon.frames_of(KAXO_PARSER_OSP, kPosReq3).size() == kAll &&
                       user.got(KAXO_PARSER_OSP, kPosReq3).size() == kAll;
            },
            20000))
            << daemon.frames_of(KAXO_PARSER_OSP, kPosReq3).size() << " at the daemon, "
            << user.got(KAXO_PARSER_OSP, kPosReq3).size() << " at the user";

        std::vector<int> next(kSenders, 0);
        for (const auto& f : daemon.frames_of(KAXO_PARSER_OSP, kPosReq3)) {
            const int n = std::stoi(f.fields.substr(f.fields.find(':') + 1));
            ASSERT_EQ(n % kEach, next[n / kEach]++) << "at the daemon, sender " << n / kEach;
        }
        next.assign(kSenders, 0);
        for (const auto& got : user.got(KAXO_PARSER_OSP, kPosReq3)) {
            osp_pos_req_3_t m = {};
            ASSERT_EQ(got.data.size(), sizeof m);
            memcpy(&m, got.data.data(), sizeof m);
            ASSERT_EQ(m.field1 % kEach, next[m.field1 / kEach]++) << "at the user, sender " << m.field1 / kEach;
        }
    });
    EXPECT_EQ(r.status, 0);
}

// Wraps the local-socket client so the test sees every connect attempt.
std::mutex g_attempts_mutex;
std::vector<int64_t> g_attempts;
xport_connection_t* counting_connect(const lal_port_union_t* port, const xport_callbacks_t* cb) {
    {
        std::lock_guard<std::mutex> lock(g_attempts_mutex);
        g_attempts.push_back(getSystemActiveTimeMS());
    }
    return XPORT_CreateTCPClient(port, cb);
}
size_t attempts() {
    std::lock_guard<std::mutex> lock(g_attempts_mutex);
    return g_attempts.size();
}

TEST(LalDaemonLink, LostDaemonIsRedialledAtOnceRefusalsEverySecond) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        configure_daemon_link();
        XPORT_RegisterCreate(LAL_PORT_TCP, counting_connect);
        auto daemon = std::make_unique<SimDaemon>();
        ASSERT_TRUE(LAL_Start(true));
        LocalUser user(0);
        LAL_StartCompleted();
        ASSERT_TRUE(daemon->wait_count("connected", 1));
        ASSERT_TRUE(eventually([&] { return user.opstates().size() == 2; }));  // 0 on adding, then the daemon's 1

        // The daemon drops the link: the next connect comes at once (not after the 1000 ms
        // retry), measured at the connect itself.
        const size_t dialled = attempts();
        const int64_t closed_at = getSystemActiveTimeMS();
        daemon->command("close");
        ASSERT_TRUE(daemon->wait_count("connected", 2));
        ASSERT_GT(attempts(), dialled);
        {
            std::lock_guard<std::mutex> lock(g_attempts_mutex);
            EXPECT_LT(g_attempts[dialled] - closed_at, 900);
        }
        EXPECT_TRUE(eventually([&] { return user.opstates() == std::vector<int>({0, 1, 0, 1}); }));

        // The daemon dies: every refused connect is followed by the next 1000 ms later.
        const size_t before = attempts();
        const int64_t killed_at = getSystemActiveTimeMS();
        daemon->kill_now();
        ASSERT_TRUE(eventually([&] { return attempts() >= before + 5; }, 30000));
        std::vector<int64_t> seen;
        {
            std::lock_guard<std::mutex> lock(g_attempts_mutex);
            seen.assign(g_attempts.begin() + static_cast<long>(before), g_attempts.end());
        }
        EXPECT_LT(seen[0] - killed_at, 900) << "the loss is redialled at once";
        // A connect the dying daemon's listener still took is lost again at once: such quick
        // redials come first; from the first refusal on, every retry waits its second.
        size_t first_wait = 1;
        while (first_wait < seen.size() && seen[first_wait] - seen[first_wait - 1] < 950) first_wait++;
        EXPECT_LE(first_wait, 2u) << "at most one more immediate redial";
        EXPECT_GE(seen.size() - first_wait, 3u);
        for (size_t i = first_wait; i < seen.size(); i++) {
            const int64_t gap = seen[i] - seen[i - 1];
            EXPECT_GE(gap, 950) << "attempt " << i;
            EXPECT_LE(gap, 5000) << "attempt " << i;  // a loaded machine only stretches it
            printf("refused connect retried after %lld ms\n", static_cast<long long>(gap));
        }
        EXPECT_EQ(lal_state_last_errno(), ECONNREFUSED);
        EXPECT_EQ(user.opstates().back(), 0);

        // A daemon that comes back is found by the next attempt.
        daemon = std::make_unique<SimDaemon>();
        ASSERT_TRUE(daemon->wait_count("connected", 1));
        EXPECT_TRUE(eventually([&] { return user.opstates().back() == 1; }));
    });
    EXPECT_EQ(r.status, 0);
}

// Requests made before the state thread takes them: a lower value wins while one is
// pending, and any request is taken when nothing is.
TEST(LalState, RequestsKeepTheLowerPendingValue) {
    struct Case {
        const char* name;
        int current;  // reached through a real transition first
        std::vector<int> requests;
        int pending;
    };
    const Case cases[] = {
        {"unusable after codeload wins", LAL_STATE_OPERATIONAL, {LAL_STATE_CODELOAD, LAL_STATE_UNUSABLE}, LAL_STATE_UNUSABLE},
        {"codeload after unusable is ignored", LAL_STATE_OPERATIONAL, {LAL_STATE_UNUSABLE, LAL_STATE_CODELOAD}, LAL_STATE_UNUSABLE},
        {"factory reset over everything", LAL_STATE_OPERATIONAL, {LAL_STATE_UNUSABLE, LAL_STATE_FACTORY_RESET}, LAL_STATE_FACTORY_RESET},
        {"a higher value is ignored", LAL_STATE_OPERATIONAL, {LAL_STATE_CODELOAD, LAL_STATE_MEM_DUMP}, LAL_STATE_CODELOAD},
        {"a request equal to the current state while one is pending", LAL_STATE_UNUSABLE,
         {LAL_STATE_UNUSABLE, LAL_STATE_CODELOAD}, LAL_STATE_CODELOAD},
        {"out of range changes nothing", LAL_STATE_OPERATIONAL, {7, -1}, LAL_STATE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = run_isolated([&] {
            reset_gnss_state();
            lal_get_host_config()->device_cfg.type = 0;
            if (c.current != LAL_STATE_UNUSABLE) {
                lal_change_state(c.current);
                lal_state_handle_transition();
            }
            ASSERT_EQ(lal_state_current(), c.current);
            ASSERT_EQ(lal_state_pending(), LAL_STATE_NONE);
            for (int s : c.requests) lal_change_state(s);
            EXPECT_EQ(lal_state_pending(), c.pending);
        });
        EXPECT_EQ(r.status, 0);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LalState, ChipInformationFileByDeviceType) {
    struct Case {
        int type;
        const char* chip_type;
        const char* first_line;  // null: no file
    };
    const Case cases[] = {{0, "T020", nullptr}, {1, "T020", "Nestrel,UNKOWN"}, {20, "T020", "Nestrel,T020"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        VendorRoot root;
        root.mkdirs("/data/vendor/gps");
        const ChildResult r = run_isolated([&] {
            reset_gnss_state();
            lal_host_config_t* config = lal_get_host_config();
            config->device_cfg.type = c.type;
            snprintf(config->device_cfg.chip_type, sizeof config->device_cfg.chip_type, "%s", c.chip_type);
            EXPECT_TRUE(lal_device_type_write());
        });
        EXPECT_EQ(r.status, 0);
        const std::string text = read_file(root.host("/data/vendor/gps/chip.info"));
        if (!c.first_line) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text, std::string(c.first_line) + "\n" + lal_version_text() + "," + lal_source_revision() + "\n");
        EXPECT_NE(std::string(lal_version_text()).find("4.12.0 build 44"), std::string::npos);
    }
}

// Above 512 MiB resident the check ends the process through the assertion path (status
// 12); a second check within the minute looks at nothing.
TEST(LalState, MemoryCheckAssertsAbove512MiBAtMostOnceAMinute) {
    struct Case {
        const char* name;
        bool check_before_growing;
        int status;
    };
    const Case cases[] = {{"first check", false, 12}, {"second check within a minute", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = run_in_child(
            [&] {
                reset_gnss_state();
                if (c.check_before_growing) lal_check_memory_size();
                // Mapped and touched outside the heap, so the leak check at exit has
                // nothing of it to scan.
                const size_t size = 600u << 20;
                void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
                ASSERT_NE(block, MAP_FAILED);
                lal_check_memory_size();
                sleep(2);  // the assertion ends the process one second after its report
                munmap(block, size);
            },
            20000);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace
}  // namespace gnss_test
