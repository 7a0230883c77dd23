// Fatal assertions end the process one second after their report; allocation failures end it
// at once. Both run in forked children. The non-fatal reports go to the device-error path.

#include "tests/gnss_test_support.h"
#include "util/ex_alloc.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/log/lal_router_calls.h"

#include <platform/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace {

using gnss_test::ChildResult;
using gnss_test::RouterRecorder;
using gnss_test::run_in_child;

// Shared state is reset on both sides of a test, so a test that stops at a failed ASSERT still
// leaves a fresh state for the next one.
class Assertions : public ::testing::Test {
protected:
    void SetUp() override { gnss_test::reset_gnss_state(); }
    void TearDown() override { gnss_test::reset_gnss_state(); }
};

// The child checks what it can see, exits 1 on a mismatch, and otherwise waits for the exit
// thread; the parent sees status 12 about a second later.
void expect_exit_after_a_second(const ChildResult& r) {
    // The status has no meaning for a child that did not exit by itself, so the remaining checks
    // run only after this one.
    ASSERT_TRUE(r.exited) << "child did not exit (elapsed " << r.elapsed_ms << " ms)";
    EXPECT_EQ(r.status, 12);
    // The lower bound proves the delay: a child that ended with status 12 straight after its
    // report would fail here.
    EXPECT_GE(r.elapsed_ms, 950);
    EXPECT_LT(r.elapsed_ms, 10000);  // generous: a loaded machine
}

// Keeps the child alive while the exit thread counts down. If that thread does not end the
// process, status 3 after 30 seconds fails the parent's check for 12, and the time also exceeds
// its 10-second bound.
void wait_for_exit_thread() {
    sleep(30);
    _exit(3);
}

TEST_F(Assertions, FatalAssertReportsToUsersFlushesAndEndsWith12) {
    // Each failed check has its own exit status, so the parent's mismatch message tells which step
    // went wrong; 3 is left to the wait at the end.
    ChildResult r = run_in_child([] {
        RouterRecorder router;
        platform::log::Capture capture;
        initialize_lal_logger();
        lal_util_assert("bad state", "gnss_core/orvo_host/util/config_mgr", 110);
        const auto sent = router.sent();
        // Points into sent, so that vector has to outlive both the fault check and the search for
        // the flush.
        const gnss_test::SentMessage* report = nullptr;
        for (const auto& m : sent)
            if (m.to_users) report = &m;
        if (!report || report->proto != 0 || report->msgid != 0x0108 || report->bytes.size() != 1032) _exit(1);
        const auto* fault = reinterpret_cast<const lal_common_fault_t*>(report->bytes.data());
        // The text joins the message, the last component of the path, the line and a letter: the
        // directories before config_mgr are gone.
        if (fault->address != 0 || fault->fault_type != 101 || strcmp(fault->text, "bad state,config_mgr,110,D"))
            _exit(2);
        // The log flush follows the report (the logger thread may still send records after it).
        const auto flush = std::find_if(sent.begin(), sent.end(), [&](const gnss_test::SentMessage& m) {
            // Comparing addresses compares positions in sent, which restricts the search to
            // messages recorded after the report.
            return &m > report && m.msgid == 65361;
        });
        if (flush == sent.end()) _exit(4);
        if (!capture.contains("GNSS ASSERT: bad state")) _exit(5);
        auto texts = router.log_texts();
        if (std::find(texts.begin(), texts.end(), "lal assert:bad state") == texts.end()) _exit(6);
        wait_for_exit_thread();
    });
    expect_exit_after_a_second(r);
}

TEST_F(Assertions, EmptyMessageOnlyLogsTheFileAndStillEnds) {
    ChildResult r = run_in_child([] {
        RouterRecorder router;
        platform::log::Capture capture;
        initialize_lal_logger();
        lal_util_assert("", "gnss_core/orvo_host/lal/lal_config", 41);
        for (const auto& m : router.sent())
            if (m.to_users) _exit(1);
        // With no message, the full path takes its place in the platform log, directories
        // included.
        if (!capture.contains("GNSS ASSERT: gnss_core/orvo_host/lal/lal_config")) _exit(2);
        wait_for_exit_thread();
    });
    expect_exit_after_a_second(r);
}

TEST_F(Assertions, BeforeTheRouterExistsTheReportIsDroppedAndTheProcessStillEnds) {
    ChildResult r = run_in_child([] {
        lal_router_calls_set(nullptr);  // the library's own calls: no router yet
        lal_util_assert("early", "x/y.cc", 1);
        lal_util_assert("again", "x/y.cc", 2);  // a second assertion starts no second timer
        wait_for_exit_thread();
    });
    expect_exit_after_a_second(r);
}

TEST_F(Assertions, AllocationFailureEndsWith11) {
    struct Case {
        const char* name;
        void (*allocate)();
    };
    // SIZE_MAX / 2 is a request no allocator can meet. ExMemDup gets a null source as well, so it
    // must fail on the size before it reads any source byte; a crash by signal would not count as
    // an exit.
    const Case cases[] = {
        {"ExMalloc", [] { (void)ExMalloc(SIZE_MAX / 2); }},
        {"ExCalloc", [] { (void)ExCalloc(SIZE_MAX / 2); }},
        {"ExMemDup", [] { (void)ExMemDup(nullptr, SIZE_MAX / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_in_child([&] {
            c.allocate();
            _exit(1);  // never reached
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 11);
    }
}

TEST_F(Assertions, AllocatorNeverReturnsNullForSmallRequests) {
    // A request for zero bytes still yields a pointer that has to be freed.
    void* zero = ExMalloc(0);
    EXPECT_NE(zero, nullptr);
    ExFree(zero);
    // A null string is passed through as null and does not count as an allocation failure, so this
    // process goes on.
    EXPECT_EQ(ExStrDup(nullptr), nullptr);
    char* copy = ExStrDup("abc");
    EXPECT_STREQ(copy, "abc");
    ExFree(copy);
    auto* z = static_cast<unsigned char*>(ExCalloc(64));
    for (int i = 0; i < 64; i++) ASSERT_EQ(z[i], 0);
    ExFree(z);
}

TEST_F(Assertions, NonFatalReportsGoToTheDeviceErrorPath) {
    RouterRecorder router;
    gnss_test::OsRecorder os;
    initialize_lal_logger();
    UTIL_AssertFailed("codec/decode.cc", 12);
    UTIL_AssertFailed(std::string(200, 'p').c_str(), 7);
    Proc_ReportSWAssert("sw assert %d in %s", 3, "codec");
    Proc_ReportSWAssert("%s", std::string(400, 'q').c_str());
    auto errors = router.device_errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "Assert l:12 f:codec/decode.cc");
    // The 200-character name is cut to fit: the prefix "Assert l:7 f:" takes 13 of the 79
    // characters and leaves 66 for the name.
    EXPECT_EQ(errors[1].size(), 79u);
    EXPECT_EQ(errors[2], "sw assert 3 in codec");
    // Formatted text is cut at 255 characters, here from 400.
    EXPECT_EQ(errors[3], std::string(255, 'q'));

    // A warning is looked for in the log texts and in the system log at alert priority, not among
    // the device errors copied above.
    UTIL_WarnFailed("codec/table.cc", 99);
    EXPECT_EQ(router.log_texts().back(), "WARNING in l:99 f:codec/table.cc");
    ASSERT_FALSE(os.syslog().empty());
    EXPECT_EQ(os.syslog().back().priority, LAL_LOG_ALERT);
}

}  // namespace
