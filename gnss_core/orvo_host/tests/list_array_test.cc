// The list and the growable array: order, links at both ends, empty cases, growth.

#include "util/array.h"
#include "util/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Follows only the next links from the head. Each test compares it with the tail walk, since a
// relink that fixes one direction and forgets the other shows up in only one of the two.
std::vector<int> values(const list_t& list) {
    std::vector<int> out;
    for (list_item_t* n = list.head; n; n = n->next) out.push_back(n->value);
    return out;
}

// Starts at the tail and follows prev, so a stale tail pointer or a missed back link changes the
// result even when the forward order is right.
std::vector<int> values_backwards(const list_t& list) {
    std::vector<int> out;
    for (list_item_t* n = list.tail; n; n = n->prev) out.push_back(n->value);
    return out;
}

TEST(List, InsertsLinkBothDirections) {
    list_t list;
    list_init(&list);
    // The returned node serves as the anchor below: with 1, 2, 4 in the list, inserting 3 behind
    // it gives 1, 2, 3, 4.
    list_item_t* two = list_push(&list, nullptr, 2);
    list_push_head(&list, nullptr, 1);
    list_push(&list, nullptr, 4);
    list_insert(&list, two, nullptr, 3);      // behind a middle node
    list_insert(&list, list.tail, nullptr, 5);  // behind the tail: new tail
    list_insert(&list, nullptr, nullptr, 0);  // null anchor: new head
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(values_backwards(list), (std::vector<int>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(list.count, 6);
    // The owner must be right in every node because list_popitem and list_move_item receive a node
    // without its source list.
    for (list_item_t* n = list.head; n; n = n->next) EXPECT_EQ(n->owner, &list);

    list_item_t* cursor = list.head;
    // The cursor is moved as well as the node returned: from 0 to 1, back to 0, and then null
    // because nothing precedes the head.
    EXPECT_EQ(list_next(&cursor)->value, 1);
    EXPECT_EQ(list_prev(&cursor)->value, 0);
    EXPECT_EQ(list_prev(&cursor), nullptr);
    list_destroy(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

TEST(List, PopsFromBothEndsAndFromTheMiddle) {
    int a = 1, b = 2;
    list_t list;
    list_init(&list);
    list_push(&list, &a, 10);
    list_item_t* middle = list_push(&list, &b, 20);
    list_push(&list, nullptr, 30);

    void* data = nullptr;
    int32_t value = 0;
    list_item_t* next = nullptr;
    // Taking out 20 also reports its successor, 30, so a caller can go on walking after the
    // removal.
    ASSERT_EQ(list_popitem(middle, &next, &data, &value), 1);
    EXPECT_EQ(data, &b);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(next->value, 30);
    EXPECT_EQ(values(list), (std::vector<int>{10, 30}));
    EXPECT_EQ(values_backwards(list), (std::vector<int>{30, 10}));

    ASSERT_EQ(list_pop(&list, &data, &value), 1);
    EXPECT_EQ(data, &a);
    // A null data output is accepted; only the value is wanted here.
    ASSERT_EQ(list_pop_tail(&list, nullptr, &value), 1);  // the one-item list empties
    EXPECT_EQ(value, 30);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0);

    // Empty pops return 0 and leave the outputs alone.
    data = &a;
    // 77 differs from the last popped value, 30, so a write by a failing call would be noticed.
    value = 77;
    EXPECT_EQ(list_pop(&list, &data, &value), 0);
    EXPECT_EQ(list_pop_tail(&list, &data, &value), 0);
    EXPECT_EQ(list_popitem(nullptr, nullptr, &data, &value), 0);
    EXPECT_EQ(list_getitem(nullptr, &data, &value), 0);
    EXPECT_EQ(data, &a);
    EXPECT_EQ(value, 77);
}

// The node itself changes lists rather than being copied: its address becomes the tail of the
// target, and both counts and both neighbours' links must follow.
TEST(List, MoveItemRelinksIntoAnotherList) {
    list_t from, to;
    list_init(&from);
    list_init(&to);
    list_push(&from, nullptr, 1);
    list_item_t* moving = list_push(&from, nullptr, 2);
    list_push(&from, nullptr, 3);
    list_push(&to, nullptr, 9);
    list_move_item(moving, &to);
    EXPECT_EQ(values(from), (std::vector<int>{1, 3}));
    EXPECT_EQ(values_backwards(from), (std::vector<int>{3, 1}));
    EXPECT_EQ(values(to), (std::vector<int>{9, 2}));
    EXPECT_EQ(to.tail, moving);
    EXPECT_EQ(moving->owner, &to);
    EXPECT_EQ(from.count, 2);
    EXPECT_EQ(to.count, 2);
    list_clear(&from);
    list_clear(&to);
}

// Copies just the first count words, so unused capacity never enters a comparison.
std::vector<array_word_t> words(const array_t& a) { return {a.items, a.items + a.count}; }

TEST(Array, GrowsByDoublingAndKeepsOrder) {
    array_t a;
    ASSERT_EQ(array_create(&a), 0);
    EXPECT_EQ(a.capacity, 8u);
    // Word v is pushed as item number v, so the expected result matches the new count; eight items
    // fill the initial capacity exactly.
    for (array_word_t v = 1; v <= 8; v++) EXPECT_EQ(array_push_back(&a, v), v);
    EXPECT_EQ(a.capacity, 8u);
    array_push_back(&a, 9);
    EXPECT_EQ(a.capacity, 16u);
    EXPECT_EQ(words(a), (std::vector<array_word_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The result is the new count, 10, not the pushed word, 0.
    EXPECT_EQ(array_push_front(&a, 0), 10u);
    EXPECT_EQ(words(a).front(), 0u);
    array_destroy(&a);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    array_destroy(nullptr);
}

// Removals return the word taken out, or 0 when nothing was, so a stored 0 would look the same as
// a miss; the test therefore stores only non-zero words.
TEST(Array, RemovalsAndLookups) {
    array_t a;
    array_create(&a);
    for (array_word_t v : {5, 6, 7, 6}) array_push_back(&a, v);
    EXPECT_EQ(array_remove_n(&a, a.count), 0u);  // index at the count: nothing removed
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(array_remove_item(&a, 6), 6u);  // the first equal word
    EXPECT_EQ(words(a), (std::vector<array_word_t>{5, 7, 6}));
    EXPECT_EQ(array_remove_item(&a, 42), 0u);
    EXPECT_TRUE(array_item_exists(&a, 7));
    EXPECT_FALSE(array_item_exists(&a, 42));
    // From 5, 7, 6 the front pop leaves 7, 6, the back pop leaves 7, and removing index 0 empties
    // the array for the two pops that return 0.
    EXPECT_EQ(array_pop_front(&a), 5u);
    EXPECT_EQ(array_pop_back(&a), 6u);
    EXPECT_EQ(array_remove_n(&a, 0), 7u);
    EXPECT_EQ(array_pop_back(&a), 0u);
    EXPECT_EQ(array_pop_front(&a), 0u);
    array_destroy(&a);
}

TEST(Array, HoldsWholePointersAndSurvivesUseAfterDestroy) {
    array_t a;
    array_create(&a);
    static int target;
    // The round trip needs array_word_t to be as wide as a pointer; a narrower word would cut the
    // address.
    const auto word = reinterpret_cast<array_word_t>(&target);
    array_push_back(&a, word);
    EXPECT_EQ(reinterpret_cast<int*>(array_pop_back(&a)), &target);
    array_destroy(&a);
    // A zeroed record grows from nothing instead of writing past an empty block.
    for (array_word_t v = 0; v < 20; v++) array_push_back(&a, v);
    EXPECT_EQ(a.count, 20u);
    EXPECT_EQ(a.items[19], 19u);
    // The pushes after the first destroy allocated a new block, which needs a destroy of its own.
    array_destroy(&a);
}

}  // namespace
