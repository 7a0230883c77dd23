// securechannel: the intrusive lists: edge cases of the ring and a randomised comparison with
// std::list over every operation the module offers.
#include <gtest/gtest.h>
#include <platform/log_capture.h>
#include <tee_internal_api.h>

#include <algorithm>
#include <list>
#include <random>
#include <thread>
#include <vector>

#include "core/base/dlist.h"
#include "core/base/mlist.h"
#include "tests/tvk_test_util.h"

namespace {

// Payloads are heap blocks whose ownership passes to the list. Where a test gives dlist_clear or
// dlist_remove_if a null release function, it frees nothing itself; where it unlinks a node by
// hand, it frees node and payload with TEE_Free.
int* new_value(int v) {
    auto* p = static_cast<int*>(TEE_Malloc(sizeof(int), 0));
    *p = v;
    return p;
}

// Compares the values, not the pointers, so a key on the stack finds a payload on the heap.
int equals(const void* payload, const void* key) {
    return *static_cast<const int*>(payload) == *static_cast<const int*>(key) ? 1 : 0;
}
// Ignores the key, which is why callers pass null for it.
int is_even(const void* payload, const void*) { return *static_cast<const int*>(payload) % 2 == 0 ? 1 : 0; }
int never(const void*, const void*) { return 0; }

// Also checks the numbering: the index must equal the count of values gathered so far, so `user`
// has to start as an empty vector. Returning 1 keeps the walk going.
int collect(void* payload, int index, void* user) {
    auto* out = static_cast<std::vector<int>*>(user);
    EXPECT_EQ(index, static_cast<int>(out->size()));
    out->push_back(*static_cast<int*>(payload));
    return 1;
}

std::vector<int> contents(dlist_head* head) {
    std::vector<int> out;
    EXPECT_EQ(dlist_foreach(head, collect, &out), 1);
    return out;
}

void release_all(dlist_head* head) {
    int32_t count = 0;
    dlist_clear(head, nullptr, &count);
}

class TvkList : public ::testing::Test {
protected:
    // Clears only head_; a test that fills a list of its own has to release it itself.
    void TearDown() override { release_all(&head_); }
    std::vector<std::string> lines() const { return tvktest::console_lines(capture_); }
    dlist_head head_{};  // a zero-filled head, as the application's globals are
    platform::log::Capture capture_;
};

// With one element the ring closes on itself: head and node are each other's next and prev. The
// owner was null before, so the append has to set it as well as the links.
TEST_F(TvkList, ZeroFilledHeadTakesItsFirstAppend) {
    ASSERT_EQ(dlist_append_new(&head_, new_value(1)), 1);
    EXPECT_EQ(head_.count, 1);
    EXPECT_EQ(head_.owner, &head_);
    dlist_node* node = head_.next;
    EXPECT_EQ(node, head_.prev);
    EXPECT_EQ(node->next, &head_);
    EXPECT_EQ(node->prev, &head_);
    EXPECT_EQ(node->owner, &head_);
    EXPECT_EQ(head_.payload, nullptr);
}

// An emptied ring points at itself, whereas a zero-filled head holds nulls; append has to accept
// both forms.
TEST_F(TvkList, LastUnlinkLeavesAnEmptyRingThatTakesTheNextAppend) {
    int* value = new_value(7);
    ASSERT_EQ(dlist_append_new(&head_, value), 1);
    dlist_node* node = dlist_find(&head_, equals, value);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(dlist_unlink(&head_, node), 1);
    EXPECT_EQ(head_.count, 0);
    EXPECT_EQ(head_.next, &head_);
    EXPECT_EQ(head_.prev, &head_);
    // The null owner marks the node as belonging to no list; a node in that state is refused with
    // -48 if it is unlinked again.
    EXPECT_EQ(node->owner, nullptr);
    EXPECT_EQ(node->next, nullptr);
    // Unlinking only detaches: the node and its payload are now the caller's to free.
    TEE_Free(node);
    TEE_Free(value);
    ASSERT_EQ(dlist_append_new(&head_, new_value(8)), 1);
    EXPECT_EQ(contents(&head_), std::vector<int>{8});
}

TEST_F(TvkList, RefusalsAndTheirCodes) {
    int key = 3;
    // Find on an empty list: nothing, and nothing logged; a null predicate is logged.
    EXPECT_EQ(dlist_find(&head_, equals, &key), nullptr);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(dlist_find(&head_, nullptr, &key), nullptr);
    // The capture keeps everything since the fixture was built, so exactly one line also confirms
    // that the earlier searches logged nothing.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("> -501 "), std::string::npos);

    // The list is still empty here, which gives -80; once it holds values and none match, the code
    // is -81.
    EXPECT_EQ(dlist_remove_if(&head_, equals, &key, nullptr), -80);
    EXPECT_EQ(dlist_remove_if(nullptr, equals, &key, nullptr), -42);
    for (int v : {1, 2, 3}) dlist_append_new(&head_, new_value(v));
    int missing = 9;
    EXPECT_EQ(dlist_remove_if(&head_, equals, &missing, nullptr), -81);
    EXPECT_EQ(contents(&head_), (std::vector<int>{1, 2, 3}));

    // Filtering with no match gives -81, a null view and leaves nothing allocated (the leak
    // checker of the test build sees any node or head left behind).
    dlist_head* view = reinterpret_cast<dlist_head*>(0x1);
    // The view starts as a non-null dummy, so finding null afterwards proves that the failing call
    // wrote it.
    EXPECT_EQ(dlist_filter(&head_, never, nullptr, &view), -81);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(dlist_filter(nullptr, never, nullptr, &view), -42);

    // Unlink refuses a node of another list, an unlinked node and null arguments.
    dlist_head other{};
    dlist_append_new(&other, new_value(4));
    // This node is properly linked, but its owner is `other`. Both counts are checked because a
    // wrong unlink could damage either list.
    EXPECT_EQ(dlist_unlink(&head_, other.next), -48);
    EXPECT_EQ(other.count, 1);
    EXPECT_EQ(head_.count, 3);
    dlist_node loose{};
    EXPECT_EQ(dlist_unlink(&head_, &loose), -48);
    EXPECT_EQ(dlist_unlink(&head_, nullptr), -48);
    release_all(&other);

    int32_t count = -1;
    EXPECT_EQ(dlist_clear(nullptr, nullptr, &count), -48);
    EXPECT_EQ(dlist_foreach(nullptr, collect, nullptr), 0);
    EXPECT_EQ(dlist_is_empty(nullptr), 1);
}

// Stores the value before deciding, so the element at index 2 that stops the walk is still in the
// result.
int stop_at_third(void* payload, int index, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(*static_cast<int*>(payload));
    return index == 2 ? 0 : 1;
}

TEST_F(TvkList, ForeachStopsAtTheFirstVisitorFailure) {
    for (int v : {10, 11, 12, 13}) dlist_append_new(&head_, new_value(v));
    std::vector<int> seen;
    EXPECT_EQ(dlist_foreach(&head_, stop_at_third, &seen), 0);
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 12}));
    std::vector<int> none;
    dlist_head empty{};
    // Walking an empty list counts as success, while a null head gives 0.
    EXPECT_EQ(dlist_foreach(&empty, collect, &none), 1);
}

// Global because a release function receives only the payload and has no user pointer to carry a
// vector.
std::vector<int> g_released;
void record_release(void* payload) {
    g_released.push_back(*static_cast<int*>(payload));
    TEE_Free(payload);
}

TEST_F(TvkList, ClearAndRemoveReleaseThroughTheGivenFunction) {
    for (int v : {1, 2, 3, 4, 5}) dlist_append_new(&head_, new_value(v));
    g_released.clear();
    // One call removes every match, in list order, and returns 1 rather than the number removed.
    EXPECT_EQ(dlist_remove_if(&head_, is_even, nullptr, record_release), 1);
    EXPECT_EQ(g_released, (std::vector<int>{2, 4}));
    EXPECT_EQ(contents(&head_), (std::vector<int>{1, 3, 5}));
    int32_t count = 0;
    EXPECT_EQ(dlist_clear(&head_, record_release, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(g_released, (std::vector<int>{2, 4, 1, 3, 5}));
    // Clearing brings back the nulls of a zero-filled head, unlike unlinking the last node, which
    // leaves the ring pointing at itself.
    EXPECT_EQ(head_.owner, nullptr);
    EXPECT_EQ(head_.next, nullptr);
    EXPECT_EQ(dlist_is_empty(&head_), 1);
    // A cleared head is an empty list again.
    ASSERT_EQ(dlist_append_new(&head_, new_value(6)), 1);
    EXPECT_EQ(contents(&head_), std::vector<int>{6});
}

// Random operations on the list and on a std::list model; after each the two hold the same
// values in the same order, and views made by filter list exactly the matching ones.
TEST_F(TvkList, RandomisedAgainstStdList) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 gen(6102);
    std::list<int> model;
    int next_value = 0;
    for (int round = 0; round < 3000; ++round) {
        int op = static_cast<int>(gen() % 10);
        // Half the rounds append, so the list tends to grow. An empty model forces an append,
        // which also keeps the `% model.size()` below from dividing by zero.
        if (op < 5 || model.empty()) {
            ASSERT_EQ(dlist_append_new(&head_, new_value(next_value)), 1);
            // Values are never reused, even after a clear, so a key matches at most one element
            // and find must return the one the model iterator points to.
            model.push_back(next_value++);
        } else if (op < 7) {
            auto it = model.begin();
            std::advance(it, gen() % model.size());
            int key = *it;
            dlist_node* node = dlist_find(&head_, equals, &key);
            ASSERT_NE(node, nullptr);
            // Read before the node is freed, since the node holds the only pointer to the payload
            // used here.
            void* payload = node->payload;
            ASSERT_EQ(dlist_unlink(&head_, node), 1);
            TEE_Free(node);
            TEE_Free(payload);
            model.erase(it);
        } else if (op < 8) {
            // The range runs from 0 to next_value inclusive. It takes in values already removed
            // and next_value itself, which has not been appended yet, so the -81 case occurs too.
            int key = static_cast<int>(gen() % (next_value + 1));
            bool present = std::find(model.begin(), model.end(), key) != model.end();
            EXPECT_EQ(dlist_remove_if(&head_, equals, &key, nullptr), present ? 1 : -81);
            model.remove(key);
        } else if (op < 9) {
            dlist_head* view = nullptr;
            int result = dlist_filter(&head_, is_even, nullptr, &view);
            std::vector<int> even;
            for (int v : model) {
                if (v % 2 == 0) even.push_back(v);
            }
            if (even.empty()) {
                EXPECT_EQ(result, -81);
                EXPECT_EQ(view, nullptr);
            } else {
                ASSERT_EQ(result, 1);
                EXPECT_EQ(contents(view), even);
                // Must free the view without its payloads: head_ still lists them and the check at
                // the end of the round reads them.
                dlist_free_view(view);
            }
        } else if (gen() % 20 == 0) {
            int32_t count = 0;
            EXPECT_EQ(dlist_clear(&head_, nullptr, &count), 1);
            EXPECT_EQ(count, static_cast<int32_t>(model.size()));
            model.clear();
        }
        // The stored count and the walk are compared separately, as either could be wrong while
        // the other is right.
        ASSERT_EQ(head_.count, static_cast<int32_t>(model.size()));
        ASSERT_EQ(contents(&head_), std::vector<int>(model.begin(), model.end())) << "round " << round;
        ASSERT_EQ(dlist_is_empty(&head_), model.empty() ? 1 : 0);
    }
}

// The list behind a mutex: two threads appending at once lose nothing, every operation reaches
// the plain list, and a null head is refused.
TEST(TvkMlist, OperationsUnderTheMutex) {
    platform::log::Capture quiet;
    mlist_head head;
    // The head is declared without an initialiser, so this has to run before any other call on it.
    mlist_init(&head);
    EXPECT_EQ(mlist_is_empty(&head), 1);
    constexpr int kPerThread = 30;
    auto append_range = [&head](int first) {
        for (int v = first; v < first + kPerThread; ++v) EXPECT_EQ(mlist_append_new(&head, new_value(v)), 1);
    };
    // The threads append 0 to 29 and 100 to 129. The ranges are disjoint, so a lost or doubled
    // value shows up, and the result is sorted because the interleaving is not fixed.
    std::thread a(append_range, 0);
    std::thread b(append_range, 100);
    a.join();
    b.join();
    // Reads the inner list without the mutex, which is fine only because both threads have been
    // joined.
    EXPECT_EQ(head.list.count, 2 * kPerThread);
    std::vector<int> seen;
    mlist_foreach(&head, collect, &seen);
    std::sort(seen.begin(), seen.end());
    std::vector<int> want;
    for (int first : {0, 100}) {
        for (int v = first; v < first + kPerThread; ++v) want.push_back(v);
    }
    EXPECT_EQ(seen, want);

    int key = 105;
    dlist_node* node = mlist_find(&head, equals, &key);
    ASSERT_NE(node, nullptr);
    mlist_unlink(&head, node);
    TEE_Free(node->payload);
    TEE_Free(node);
    EXPECT_EQ(mlist_find(&head, equals, &key), nullptr);
    EXPECT_EQ(mlist_remove_if(&head, is_even, nullptr, nullptr), 1);
    EXPECT_EQ(mlist_remove_if(&head, is_even, nullptr, nullptr), -81);
    // Each range holds 15 even and 15 odd values. Removing 105 and then all 30 even ones leaves 60
    // - 1 - 30 = 29.
    EXPECT_EQ(head.list.count, kPerThread - 1);
    mlist_clear(&head, nullptr);
    EXPECT_EQ(mlist_is_empty(&head), 1);

    // The payload is a stack variable, so a refused append must neither keep nor free it.
    EXPECT_EQ(mlist_append_new(nullptr, &key), -42);
    EXPECT_EQ(mlist_remove_if(nullptr, is_even, nullptr, nullptr), -42);
    EXPECT_EQ(mlist_find(nullptr, equals, &key), nullptr);
    EXPECT_EQ(mlist_is_empty(nullptr), 1);
    mlist_init(nullptr);
    // Where the platform reports a locked mutex as busy, the 0 shows that no operation, refused
    // ones included, left it held.
    EXPECT_EQ(pthread_mutex_destroy(&head.mutex), 0);
}

}  // namespace
