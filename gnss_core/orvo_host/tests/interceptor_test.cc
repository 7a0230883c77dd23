// The common interceptors, checked at the simulated daemon: what it receives in place of
// an initialize or position request, decoded by the daemon itself; and the logging
// start/stop interceptor's answers to the users.
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "tests/lal_test_support.h"

namespace gnss_test {
namespace {

constexpr uint16_t kInitialize = 0xFF80;  // OSP 128/255
constexpr uint16_t kFactoryReset = 384;   // COMMON 128/1
constexpr uint16_t kPosReq = 357;         // OSP 101/1
constexpr uint16_t kPosReq3 = 869;
constexpr uint16_t kPosReq4 = 1125;
constexpr uint16_t kLoggingReq = 273;  // TGT 17/1
constexpr uint16_t kLoggingRsp = 275;  // TGT 19/1

std::atomic<int> g_writer_starts{0};
std::atomic<int> g_writer_closes{0};
void record_start() { g_writer_starts++; }
void record_close() { g_writer_closes++; }
void record_debug(int) {}
const lal_logging_calls_t kRecordingCalls = {record_start, record_close, record_debug};

// Starts the LAL on the daemon link; the logging interceptor is registered by the test.
void start_on_daemon(SimDaemon& daemon) {
    lal_router_init();
    initialize_logging_interceptor();
    ASSERT_TRUE(LAL_Start(true));
    static LocalUser* watcher = new LocalUser(3);  // hears the op-state on the state thread
    LAL_StartCompleted();
    ASSERT_TRUE(daemon.wait_count("connected", 1));
    ASSERT_TRUE(eventually([] { return !watcher->opstates().empty() && watcher->opstates().back() == 1; }));
}

void send_initialize(uint8_t reset_config) {
    osp_initialize_t m = {};
    m.field1 = -5;
    m.reset_config = reset_config;
    LAL_SendBETP(&m, sizeof m, KAXO_PARSER_OSP, kInitialize);
}

TEST(Interceptors, AtTheDaemon) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        configure_daemon_link();
        SimDaemon daemon;
        start_on_daemon(daemon);
        // The daemon's own port type installs only the two common transmit interceptors
        // (the logging interceptor was registered by the test before them).
        std::vector<std::string> names;
        for (uint32_t i = 0; lal_router_interceptor_at(i); i++) names.push_back(lal_router_interceptor_at(i)->name);
        EXPECT_EQ(names, (std::vector<std::string>{"logging_start_stop", "FactoryReset", "pos_req"}));

        // Initialize: 0x08, 0x40 and 0x48 become a factory reset; 0x01, 0x02, 0x04 pass.
        for (uint8_t bits : {0x08, 0x01, 0x40, 0x02, 0x48, 0x04}) send_initialize(bits);
        ASSERT_TRUE(eventually([&] {
            return daemon.frames_of(KAXO_PARSER_COMMON, kFactoryReset).size() == 3 &&
                   daemon.frames_of(KAXO_PARSER_OSP, kInitialize).size() == 3;
        }));
        for (const auto& f : daemon.frames_of(KAXO_PARSER_COMMON, kFactoryReset)) EXPECT_EQ(f.fields, "factory_reset:0");
        std::vector<std::string> passed;
        for (const auto& f : daemon.frames_of(KAXO_PARSER_OSP, kInitialize)) passed.push_back(f.fields);
        EXPECT_EQ(passed, (std::vector<std::string>{"initialize:-5,0,0,0,0,0,0,1,0", "initialize:-5,0,0,0,0,0,0,2,0",
                                                    "initialize:-5,0,0,0,0,0,0,4,0"}));

        // Position request: never written; 101/3 then 101/4 with the copied fields.
        osp_pos_req_t req = {100000, 201, 302, 43, 54, 65, 706, 87, 98, 1009, 1110};
        LAL_SendBETP(&req, sizeof req, KAXO_PARSER_OSP, kPosReq);
        ASSERT_TRUE(eventually([&] { return daemon.frames_of(KAXO_PARSER_OSP, kPosReq4).size() == 1; }));
        const auto first = daemon.frames_of(KAXO_PARSER_OSP, kPosReq3);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].fields, "pos_req_3:201,302,43,54,0,0");
        EXPECT_EQ(daemon.frames_of(KAXO_PARSER_OSP, kPosReq4)[0].fields, "pos_req_4:100000,98,1009,1110,0,0,0,0");
        std::vector<int> order;
        for (const auto& f : daemon.frames())
            if (f.proto == KAXO_PARSER_OSP && (f.msgid == kPosReq3 || f.msgid == kPosReq4)) order.push_back(f.msgid);
        EXPECT_EQ(order, (std::vector<int>{kPosReq3, kPosReq4}));
        EXPECT_TRUE(daemon.frames_of(KAXO_PARSER_OSP, kPosReq).empty());

        // A corrupt position request (its CRC broken) goes to the daemon unchanged.
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t length = 0;
        ASSERT_EQ(betp_encode_for_send(KAXO_PARSER_OSP, &req, sizeof req, kPosReq, OSP_DIR_INPUT, frame.data(), &length,
                                       BETP_SEQ_NONE),
                  0);
        frame[length - 3] ^= 0xFF;
        lal_router_tx_queue_internal(frame.data(), length, KAXO_PARSER_OSP, kPosReq);
        ASSERT_TRUE(eventually([&] { return daemon.frames_of(KAXO_PARSER_OSP, kPosReq).size() == 1; }));
        EXPECT_EQ(daemon.frames_of(KAXO_PARSER_OSP, kPosReq)[0].crc, "bad");
        EXPECT_EQ(daemon.frames_of(KAXO_PARSER_OSP, kPosReq3).size(), 1u);
    });
    EXPECT_EQ(r.status, 0);
}

TEST(Interceptors, LoggingStartStopIsAnsweredToTheUsers) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        configure_daemon_link();
        lal_logging_calls_set(&kRecordingCalls);
        SimDaemon daemon;
        start_on_daemon(daemon);
        LocalUser user(0);
        // Added (it hears the op-state) before the first request: a pass already under way
        // could otherwise deliver the request and its answer before it adds this user.
        ASSERT_TRUE(eventually([&] { return !user.opstates().empty(); }));
        struct Step {
            uint8_t request;
            uint8_t answer;
            int starts, closes;
        };
        const Step steps[] = {{1, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 1}, {0, 0, 1, 1}};
        size_t n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(n);
            tgt_logging_req_t req = {s.request};
            LAL_SendBETP(&req, sizeof req, KAXO_PARSER_TGT, kLoggingReq);
            ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_TGT, kLoggingRsp).size() == n + 1; }));
            EXPECT_EQ(user.got(KAXO_PARSER_TGT, kLoggingRsp)[n].data, std::vector<uint8_t>{s.answer});
            EXPECT_EQ(g_writer_starts.load(), s.starts);
            EXPECT_EQ(g_writer_closes.load(), s.closes);
            n++;
        }
        // The requests still reach the users and the daemon; the answers only the users.
        EXPECT_EQ(user.got(KAXO_PARSER_TGT, kLoggingReq).size(), 4u);
        ASSERT_TRUE(eventually([&] { return daemon.frames_of(KAXO_PARSER_TGT, kLoggingReq).size() == 4; }));
        usleep(100 * 1000);
        EXPECT_TRUE(daemon.frames_of(KAXO_PARSER_TGT, kLoggingRsp).empty());
        EXPECT_EQ(lal_get_host_config()->file_logging_active, 0);
    });
    EXPECT_EQ(r.status, 0);
}

// The hooks on their own: only their own message is looked at, and a frame that is not
// that message (another id in the header, a cut frame) is passed on.
TEST(Interceptors, HooksPassWhatTheyDoNotOwn) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        lal_router_init();
        osp_initialize_t init = {};
        init.reset_config = 0x08;
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t length = 0;
        ASSERT_EQ(betp_encode_for_send(KAXO_PARSER_OSP, &init, sizeof init, kInitialize, OSP_DIR_INPUT, frame.data(),
                                       &length, BETP_SEQ_NONE),
                  0);
        struct Case {
            const char* name;
            uint32_t length;
            unsigned proto;
            uint16_t msgid;
            bool consumed;
        };
        const Case cases[] = {
            {"its own message", length, KAXO_PARSER_OSP, kInitialize, true},
            {"queued under another id", length, KAXO_PARSER_OSP, kPosReq3, false},
            {"another protocol", length, KAXO_PARSER_TGT, kInitialize, false},
            {"cut short", length - 4, KAXO_PARSER_OSP, kInitialize, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(factory_reset_intercept_from_user(frame.data(), c.length, c.proto, c.msgid), c.consumed);
        }
        // A position request frame whose header names another message is not decoded as one.
        EXPECT_FALSE(pos_req_intercept_from_user(frame.data(), length, KAXO_PARSER_OSP, kPosReq));
        EXPECT_EQ(LAL_GetPendingTxSize(), 1);  // the one factory reset
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
