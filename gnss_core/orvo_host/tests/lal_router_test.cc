// The LAL router's fan-out, as one table of senders and messages against every kind of
// receiver: a local user, remote users on a TCP and a local-socket user port, a log client
// and an "ISM" client; and the device-bound queue beside them.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "tests/lal_test_support.h"
#include "tests/xport_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_router_calls.h"

namespace gnss_test {
namespace {

enum Who { kLocal, kTcp, kUnix, kLog, kIsm, kReceivers };
const char* const kNames[kReceivers] = {"local", "tcp", "unix", "log", "ism"};

constexpr uint16_t kFenceMsgid = 0x650A;  // TGT 10/101: output only, every filter passes it

struct Rig {
    LocalUser local{0};
    RemoteUser* tcp;
    RemoteUser* unix_user;
    RemoteUser* ism;

    std::array<int, kReceivers> counts(unsigned proto, uint16_t msgid) const {
        std::array<int, kReceivers> n{};
        n[kLocal] = static_cast<int>(local.got(proto, msgid).size());
        n[kTcp] = static_cast<int>(tcp->got(proto, msgid).size());
        n[kUnix] = static_cast<int>(unix_user->got(proto, msgid).size());
        n[kIsm] = static_cast<int>(ism->got(proto, msgid).size());
        for (const auto& f : FakeLogClient::frames()) {
            Unwrapped u;
            if (unwrap_frame(f, &u) && u.proto == proto && u.msgid == msgid) n[kLog]++;
        }
        return n;
    }
    // Everything queued before it has been delivered once every receiver has the fence.
    void fence(int round) {
        std::vector<uint8_t> zero(layout_size(KAXO_PARSER_TGT, kFenceMsgid));
        LAL_SendBETP(zero.data(), static_cast<int>(zero.size()), KAXO_PARSER_TGT, kFenceMsgid);
        std::array<int, kReceivers> n{};
        ASSERT_TRUE(eventually([&] {
            n = counts(KAXO_PARSER_TGT, kFenceMsgid);
            return std::all_of(n.begin(), n.end(), [&](int v) { return v == round; });
        })) << "fence " << round << ": " << n[0] << n[1] << n[2] << n[3] << n[4];
    }
};

std::vector<uint8_t> zeros(unsigned proto, uint16_t msgid) { return std::vector<uint8_t>(layout_size(proto, msgid)); }

TEST(LalRouterFanOut, EachMessageReachesExactlyItsReceivers) {
    const int tcp_port = free_tcp_port();
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        reset_gnss_state();
        new RouterRecorder;  // log lines are recorded, not routed; kept while the LAL runs
        configure_daemon_link();
        add_user_port("users", tcp_port, nullptr);
        add_user_port("local users", 0, "@gnss_test_users");
        add_user_port("ISM", 0, "@gnss_test_ism");
        ASSERT_TRUE(LAL_Start(true));  // no device: device-bound items stay queued
        Rig rig;
        // The servers listen once their threads run: connect when each is there.
        auto connect = [](int port, const char* name) {
            std::unique_ptr<RemoteUser> user;
            eventually([&] {
                user = std::make_unique<RemoteUser>(port, name);
                return user->connected();
            });
            return user;
        };
        auto tcp_user = connect(tcp_port, nullptr);
        auto unix_owner = connect(0, "@gnss_test_users");
        auto ism_user = connect(0, "@gnss_test_ism");
        ASSERT_TRUE(tcp_user->connected() && unix_owner->connected() && ism_user->connected());
        RemoteUser& tcp = *tcp_user;
        RemoteUser& unix_user = *unix_owner;
        RemoteUser& ism = *ism_user;
        rig.tcp = &tcp;
        rig.unix_user = &unix_user;
        rig.ism = &ism;
        ASSERT_NE(LAL_Register_XPORT_Connection(FakeLogClient::create()), nullptr);
        // Every remote user is told the device's op-state when the state thread adds it;
        // from then on it receives.
        ASSERT_TRUE(eventually([&] {
            auto n = rig.counts(LAL_OPSTATE_PROTO, LAL_OPSTATE_MSGID);
            return n[kTcp] == 1 && n[kUnix] == 1 && n[kLog] == 1 && n[kIsm] == 1;
        }));
        int round = 1;
        rig.fence(round);

        struct Case {
            const char* name;
            std::function<void()> send;
            unsigned proto;
            uint16_t msgid;
            std::array<int, kReceivers> expect;  // local, tcp, unix, log, ism
            int device;                          // items added to the device queue
        };
        auto local_send = [](unsigned proto, uint16_t msgid) {
            return [=] {
                auto m = zeros(proto, msgid);
                LAL_SendBETP(m.data(), static_cast<int>(m.size()), proto, msgid);
            };
        };
        auto remote_send = [](RemoteUser* user, unsigned proto, uint16_t msgid) {
            return [=] {
                auto m = zeros(proto, msgid);
                user->send(proto, msgid, m.data(), static_cast<uint32_t>(m.size()));
            };
        };
        auto fault = [](const char* enable) {
            return [=] {
                config_replace_db("AssertBigData_Collect_Enable", enable, CONFIG_MAIN_DB);
                lal_common_fault_t report = {};
                report.fault_type = LAL_FAULT_TYPE_HOST_ASSERT;
                lal_SendBETPToUsers(&report, sizeof report, LAL_COMMON_PROTO, LAL_COMMON_FAULT_MSGID);
            };
        };
        const Case cases[] = {
            {"local OSP input: not to local-socket users, not to ISM", local_send(2, 0x0365), 2, 0x0365, {1, 1, 0, 1, 0}, 1},
            {"local TGT input: every user", local_send(3, 0x0211), 3, 0x0211, {1, 1, 1, 1, 1}, 1},
            {"TGT output only: users, never the device", local_send(3, 0x0113), 3, 0x0113, {1, 1, 1, 1, 1}, 0},
            {"protocol 1: the device only", local_send(1, 0x4265), 1, 0x4265, {0, 0, 0, 0, 0}, 1},
            {"protocol 5: nowhere", [] { uint8_t raw[4] = {1, 2, 3, 4}; LAL_SendBETP(raw, 4, 5, 0x0102); }, 5, 0x0102,
             {0, 0, 0, 0, 0}, 0},
            {"from the TCP user: not echoed to it", remote_send(&tcp, 3, 0x0211), 3, 0x0211, {1, 0, 1, 1, 1}, 1},
            {"from the local-socket user: not echoed to it", remote_send(&unix_user, 3, 0x0211), 3, 0x0211,
             {1, 1, 0, 1, 1}, 1},
            {"COMMON fault without big-data collection: local and log clients", fault("0"), 0, 0x0108, {1, 0, 0, 1, 0}, 0},
            {"COMMON fault with big-data collection: everyone", fault("1"), 0, 0x0108, {1, 1, 1, 1, 1}, 0},
            {"ISM client: an OSP id it may send", remote_send(&ism, 2, 0x0465), 2, 0x0465, {1, 1, 0, 1, 0}, 1},
            {"ISM client: any other message is skipped", remote_send(&ism, 2, 0x0365), 2, 0x0365, {0, 0, 0, 0, 0}, 0},
            {"ISM client reads its OSP outputs", local_send(2, 0x0143), 2, 0x0143, {1, 1, 0, 1, 1}, 0},
            {"ISM client does not read other OSP outputs", local_send(2, 0xFF02), 2, 0xFF02, {1, 1, 0, 1, 0}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto before = rig.counts(c.proto, c.msgid);
            const int device_before = LAL_GetPendingTxSize();
            c.send();
            // A remote sender's message arrives on its own thread: wait for it first.
            ASSERT_TRUE(eventually([&] {
                auto n = rig.counts(c.proto, c.msgid);
                for (int w = 0; w < kReceivers; w++)
                    if (n[w] < before[w] + c.expect[w]) return false;
                return true;
            }));
            if (c.expect == std::array<int, kReceivers>{}) usleep(100 * 1000);
            rig.fence(++round);
            const auto after = rig.counts(c.proto, c.msgid);
            for (int w = 0; w < kReceivers; w++) EXPECT_EQ(after[w] - before[w], c.expect[w]) << kNames[w];
            EXPECT_EQ(LAL_GetPendingTxSize() - device_before, c.device);
        }

        // The log sink's direct write goes to the log client alone, as an OSP 253 frame.
        EXPECT_EQ(lal_Get_XPORTFileWriterConnection()->kind, XPORT_KIND_LOG_CLIENT);
        lal_log_record_t record = {};
        snprintf(record.text, sizeof record.text, "direct");
        EXPECT_EQ(lal_router_write_file_writer(&record, sizeof record), 1);
        const auto n = rig.counts(KAXO_PARSER_OSP, LAL_LOG_MSGID);
        EXPECT_EQ(n, (std::array<int, kReceivers>{0, 0, 0, 1, 0}));
    });
    EXPECT_EQ(r.status, 0);
}

// The CHPP work thread reports the device's op-state (the BETP client's open) whenever the
// link opens, while the state thread adds and removes users: local users register and leave,
// remote users connect to a user port and hang up. Under ThreadSanitizer any unguarded walk of
// the user arrays ends the child; under AddressSanitizer a walk that reaches a freed user does.
TEST(LalRouterUsers, OpStateFromAnotherThreadWhileUsersComeAndGo) {
    const int tcp_port = free_tcp_port();
    VendorRoot root;
    const ChildResult r = run_lal_scenario([&] {
        reset_gnss_state();
        new RouterRecorder;  // kept while the LAL runs
        configure_daemon_link();
        add_user_port("users", tcp_port, nullptr);
        ASSERT_TRUE(LAL_Start(true));
        std::atomic<bool> stop{false};
        std::atomic<int> reports{0};
        std::thread chpp([&] {
            for (int i = 0; !stop.load(); i++) {
                lal_router_opstate(i % 2 == 0);
                reports++;
                usleep(200);
            }
        });
        for (int round = 0; round < 12; round++) {
            SCOPED_TRACE(round);
            LocalUser local(1);
            std::unique_ptr<RemoteUser> remote;
            ASSERT_TRUE(eventually([&] {
                remote = std::make_unique<RemoteUser>(tcp_port, nullptr);
                return remote->connected();
            }));
            // Both added: each hears at least the op-state it is told when added.
            ASSERT_TRUE(eventually([&] {
                return !local.opstates().empty() && !remote->got(LAL_OPSTATE_PROTO, LAL_OPSTATE_MSGID).empty();
            }));
            const int before = reports.load();
            ASSERT_TRUE(eventually([&] { return reports.load() > before + 5; }));  // reports meanwhile
            LAL_Unregister(local.handle());
            remote.reset();  // hangs up: the router removes it
        }
        stop = true;
        chpp.join();
        EXPECT_GT(reports.load(), 12);
    });
    EXPECT_EQ(r.status, 0);
}

// Items above 0x2FFF bytes are refused on both queues, with the "Invalid len" text.
TEST(LalRouterFanOut, OversizedItemsAreRefused) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        RouterRecorder log;
        initialize_lal_logger();
        lal_router_init();
        std::vector<uint8_t> big(0x3000);
        EXPECT_EQ(lal_SendBETPToUsers(big.data(), 0x3000, 4, 1), 0);
        EXPECT_EQ(lal_router_tx_queue_internal(big.data(), 0x3000, 4, 1), 0);
        EXPECT_EQ(LAL_GetPendingRxSize(), 0);
        EXPECT_EQ(LAL_GetPendingTxSize(), 0);
        const auto texts = log.log_texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "lal_SendBETPToUsersEx: Invalid len=12288, rx.list.count=0"),
                  texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "lal_router_tx_queue_internal: Invalid len=12288, tx.list.count=0"),
                  texts.end());
        // The largest accepted item, and the high-water mark it leaves.
        EXPECT_EQ(lal_SendBETPToUsers(big.data(), 0x2FFF, 4, 1), 1);
        EXPECT_EQ(LAL_GetMaxPendingRxSize(), 1);
        LAL_ResetMaxPendingRxSize();
        EXPECT_EQ(LAL_GetMaxPendingRxSize(), 0);
    });
    EXPECT_EQ(r.status, 0);
}

// Before lal_router_init every entry point drops what it is given.
TEST(LalRouterFanOut, EntryPointsBeforeInitDrop) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        initialize_lal_logger();  // log records now go to the (absent) router
        uint8_t byte = 0;
        EXPECT_EQ(LAL_SendBETP(&byte, 1, 3, 0x0211), 0);
        EXPECT_EQ(lal_SendBETPToUsers(&byte, 1, 3, 0x0211), 0);
        lal_registration_t reg = {"early", nullptr, nullptr, nullptr};
        EXPECT_EQ(LAL_Register(&reg, nullptr), nullptr);
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "no router yet");
        lal_router_calls()->device_error("early");  // the assertion path's report
        EXPECT_EQ(LAL_GetPendingRxSize(), 0);
        EXPECT_EQ(lal_router_calls()->write_file_writer(nullptr), 0);
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
