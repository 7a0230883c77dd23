// The threaded list: hand-over between threads, waits, and abort.

#include "tests/gnss_test_support.h"
#include "util/threaded_list.h"
#include "util/time_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs one list through ordered pushes and pops, blocking waits from a second thread, an abort and
// timed waits, judging each step by its return code and outputs. The fixture gives each test a
// fresh list. Helper threads capture that list by reference, so a test joins them before it ends
// and the fixture destroys the list.
class ThreadedList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(threaded_list_init(&tl_), 1); }
    void TearDown() override {
        // Some tests end with an item still queued, so the list is emptied before it is destroyed.
        threaded_list_clear(&tl_);
        threaded_list_destroy(&tl_);
    }
    threaded_list_t tl_;
};

// Builds an absolute wall-clock time, with the nanosecond carry moved into the seconds: at .980 s,
// adding 50 ms gives 1030000000 ns, stored as one more second and 30000000 ns. For -1000 the
// remainder is 0, so only the seconds move back.
timespec wall_deadline(int64_t ms_from_now) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t ns = ts.tv_nsec + (ms_from_now % 1000) * 1000000;
    ts.tv_sec += ms_from_now / 1000 + ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
    return ts;
}

TEST_F(ThreadedList, PushesAndPopsInOrder) {
    int x = 0;
    threaded_list_push(&tl_, &x, 2);
    threaded_list_push_head(&tl_, nullptr, 1);
    // Inserting at the tail item puts 3 behind it, giving 1, 2, 3.
    threaded_list_insert(&tl_, tl_.list.tail, nullptr, 3);
    void* data = nullptr;
    int32_t value = 0;
    ASSERT_EQ(threaded_list_pop_tail(&tl_, nullptr, &value), 1);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(threaded_list_pop(&tl_, nullptr, &value), 1);
    EXPECT_EQ(value, 1);
    list_item_t* next = tl_.list.head;
    // Removing the last item must overwrite next, which starts out non-null, with null.
    ASSERT_EQ(threaded_list_popitem(&tl_, tl_.list.head, &next, &data, &value), 1);
    EXPECT_EQ(data, &x);
    EXPECT_EQ(next, nullptr);

    // Recognisable values show that a pop from an empty list leaves its outputs alone.
    data = &x;
    value = 9;
    EXPECT_EQ(threaded_list_pop(&tl_, &data, &value), 0);
    EXPECT_EQ(threaded_list_pop_tail(&tl_, &data, &value), 0);
    EXPECT_EQ(data, &x);
    EXPECT_EQ(value, 9);
}

TEST_F(ThreadedList, WaiterWakesWhenAnotherThreadPushes) {
    // -1 is neither of the two wait results, 0 and 1.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = threaded_list_waitfordata(&tl_); });
    ThreadSleep(20);
    threaded_list_push(&tl_, nullptr, 1);
    waiter.join();
    EXPECT_EQ(result, 1);
}

TEST_F(ThreadedList, AbortWakesABlockedWaiterAndEveryLaterWait) {
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = threaded_list_waitfordata(&tl_); });
    ThreadSleep(20);
    EXPECT_EQ(threaded_list_aborted(&tl_), 0);
    threaded_list_abortwait(&tl_);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(threaded_list_aborted(&tl_), 1);
    // No way back to active: later waits return 0 at once, even with data queued.
    EXPECT_EQ(threaded_list_waitfordata(&tl_), 0);
    threaded_list_push(&tl_, nullptr, 1);
    EXPECT_EQ(threaded_list_waitfordata(&tl_), 0);
    timespec deadline = wall_deadline(5000);
    EXPECT_EQ(threaded_list_timedwaitfordata(&tl_, &deadline), 0);
}

TEST_F(ThreadedList, TimedWait) {
    // Empty list: times out near the deadline.
    const int64_t start = getSystemActiveTimeMS();
    timespec deadline = wall_deadline(50);
    EXPECT_EQ(threaded_list_timedwaitfordata(&tl_, &deadline), 0);
    const int64_t waited = getSystemActiveTimeMS() - start;
    EXPECT_GE(waited, 40);
    EXPECT_LT(waited, 5000);

    // Data already there: no wait, even with a deadline in the past.
    threaded_list_push(&tl_, nullptr, 1);
    timespec past = wall_deadline(-1000);
    EXPECT_EQ(threaded_list_timedwaitfordata(&tl_, &past), 1);

    // A push during the wait ends it early.
    threaded_list_clear(&tl_);
    // The list was cleared first, since the item pushed earlier would satisfy this wait at once.
    std::thread producer([&] {
        ThreadSleep(20);
        threaded_list_push(&tl_, nullptr, 2);
    });
    timespec later = wall_deadline(10000);
    const int64_t t0 = getSystemActiveTimeMS();
    EXPECT_EQ(threaded_list_timedwaitfordata(&tl_, &later), 1);
    // Well short of the 10000 ms deadline, so the push ended the wait.
    EXPECT_LT(getSystemActiveTimeMS() - t0, 9000);
    producer.join();
}

}  // namespace
