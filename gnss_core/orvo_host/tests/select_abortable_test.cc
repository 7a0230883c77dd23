// The abortable select: result codes, the entry limit, events, and abort from another thread.

#include "tests/gnss_test_support.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/time_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

class SelectAbortable : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        sel_ = select_abortable_create();
        ASSERT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
    }
    void TearDown() override {
        select_abortable_destroy(sel_);
        if (pipe_[0] >= 0) close(pipe_[0]);
        if (pipe_[1] >= 0) close(pipe_[1]);
    }
    select_abortable_t* sel_ = nullptr;
    int pipe_[2] = {-1, -1};
};

TEST_F(SelectAbortable, ResultCodes) {
    EXPECT_EQ(sel_->count, 2);
    ASSERT_EQ(select_abortable_add_handle(sel_, pipe_[0], SELECT_ABORTABLE_READ), 1);
    EXPECT_EQ(select_abortable_wait(sel_, 20), SELECT_ABORTABLE_TIMEOUT);

    select_abortable_event_fire(sel_);
    EXPECT_EQ(select_abortable_wait(sel_, 1000), SELECT_ABORTABLE_EVENT);
    EXPECT_EQ(select_abortable_wait(sel_, 1000), SELECT_ABORTABLE_EVENT);  // until cleared
    select_abortable_event_fire(sel_);
    select_abortable_event_clear(sel_);
    EXPECT_EQ(select_abortable_wait(sel_, 20), SELECT_ABORTABLE_TIMEOUT);

    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    EXPECT_EQ(select_abortable_wait(sel_, 1000), SELECT_ABORTABLE_READY);

    close(pipe_[1]);  // the writer hangs up
    pipe_[1] = -1;
    EXPECT_EQ(select_abortable_wait(sel_, 1000), SELECT_ABORTABLE_HANGUP);
}

TEST_F(SelectAbortable, WritableDescriptorIsReady) {
    ASSERT_EQ(select_abortable_add_socket(sel_, pipe_[1], SELECT_ABORTABLE_WRITE), 1);
    EXPECT_EQ(select_abortable_wait(sel_, 1000), SELECT_ABORTABLE_READY);
    select_abortable_clear_handles(sel_);
    EXPECT_EQ(sel_->count, 2);
    EXPECT_EQ(select_abortable_wait(sel_, 10), SELECT_ABORTABLE_TIMEOUT);
}

TEST_F(SelectAbortable, FifteenthExtraDescriptorIsRefused) {
    gnss_test::RouterRecorder router;
    initialize_lal_logger();
    for (int i = 0; i < 14; i++) ASSERT_EQ(select_abortable_add_handle(sel_, pipe_[0], SELECT_ABORTABLE_READ), 1) << i;
    EXPECT_EQ(select_abortable_add_handle(sel_, pipe_[0], SELECT_ABORTABLE_READ), 0);
    EXPECT_EQ(sel_->count, 16);
    auto texts = router.log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "select_abortable_add_handle too many file descriptors (16)"),
              texts.end());
    // The wait goes on with the entries it has.
    EXPECT_EQ(select_abortable_wait(sel_, 10), SELECT_ABORTABLE_TIMEOUT);
}

// The first report of an abort is immediate (a closing thread waits for it); a caller that
// keeps waiting is slowed down to one report every 5 ms.
TEST_F(SelectAbortable, EveryWaitAfterAnAbortReturnsAbortedLaterOnesAfterFiveMs) {
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);  // even with data waiting, the abort comes first
    select_abortable_add_handle(sel_, pipe_[0], SELECT_ABORTABLE_READ);
    select_abortable_abort(sel_);
    for (int i = 0; i < 3; i++) {
        const int64_t t0 = getSystemActiveTimeMS();
        EXPECT_EQ(select_abortable_wait(sel_, 0), SELECT_ABORTABLE_ABORTED);
        const int64_t took = getSystemActiveTimeMS() - t0;
        if (i > 0) {
            EXPECT_GE(took, 5);
        }
        EXPECT_LT(took, 2000);
    }
}

TEST_F(SelectAbortable, AbortEndsAWaitInAnotherThread) {
    std::atomic<int> result{99};
    std::thread waiter([&] { result = select_abortable_wait(sel_, 0); });  // no time limit
    ThreadSleep(30);
    const int64_t t0 = getSystemActiveTimeMS();
    select_abortable_abort(sel_);
    // The abort returns once the waiter has left its wait, well inside its 3 s allowance.
    EXPECT_LT(getSystemActiveTimeMS() - t0, 2900);
    waiter.join();
    EXPECT_EQ(result.load(), SELECT_ABORTABLE_ABORTED);
}

TEST_F(SelectAbortable, RepeatedAbortsRacingWaitsNeverStall) {
    // An abort landing just as a wait ends must not wait for a signal that already went.
    for (int round = 0; round < 50; round++) {
        select_abortable_t* sel = select_abortable_create();
        std::thread waiter([&] {
            for (int i = 0; i < 3; i++) select_abortable_wait(sel, 1);
        });
        const int64_t t0 = getSystemActiveTimeMS();
        select_abortable_abort(sel);
        EXPECT_LT(getSystemActiveTimeMS() - t0, 2900) << round;
        waiter.join();
        select_abortable_destroy(sel);
    }
}

}  // namespace
