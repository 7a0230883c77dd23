// The tree walk of a flush: hand layers and the shared hands entry, plain images, sub-groups
// and offsets, and trees a client should not send.
#include <gtest/gtest.h>

#include "WatchFaceFixture.h"

namespace displayoffload_test {
namespace {

// Builds small trees of images, hands and groups, flushes them and checks the layout record the
// driver received together with the log. Layers 0 and 1 and resources 0 and 1 belong to the
// background and colour layer, so what a test adds starts at index 2. Hand layers come from the
// registered rotation groups, last one first, whereas resource entries and their slots follow the
// tree. Parts that are unsuitable or too many are left out with a log line, and the flush still
// succeeds.
TEST_F(WatchFaceTest, HandLayersByAngleSourceLastRegisteredFirst) {
    image(10, 2, 4);
    image(11, 2, 6);
    image(12, 2, 8);
    image(13, 1, 8);
    hand(50, 10, 4, 4, "time.hour12.deg");
    hand(51, 11, 4, 4, "time.hour24.deg");
    hand(52, 12, 4, 4, "time.min.deg");
    hand(53, 13, 4, 4, "time.sec.deg");
    group(60, {50, 51, 52, 53});
    group(kRoot, {60});
    const auto meta = flush();
    // Visited from the last rotation group: the second, then the first hour hand.
    ASSERT_EQ(meta.layerCount, 6u);
    // The hour hand visited first gets type 4 and the next one 5, whichever hour source it has.
    // The image heights tell them apart: 6 is the hour24 hand, 4 the hour12 hand.
    const struct { uint8_t type; uint32_t height; } expected[] = {{8, 8}, {6, 8}, {4, 6}, {5, 4}};
    // Each layer starts on a page of its own: the 8 x 8 images need only 256 bytes but take 4096
    // each, and so do the smaller hands.
    uint32_t offset = 2 * 4096;  // after the 8 x 8 background and colour layer
    for (int i = 0; i < 4; ++i) {
        const auto& layer = meta.layers[2 + i];
        EXPECT_EQ(layer.type, expected[i].type) << i;
        EXPECT_EQ(layer.height, expected[i].height) << i;
        EXPECT_EQ(layer.param0, 4u);
        EXPECT_EQ(layer.param1, 4u);
        EXPECT_EQ(layer.offset, offset) << i;
        offset += 4096;
    }
    // One hands entry, slots in tree order.
    ASSERT_EQ(meta.resourceCount, 3u);
    const auto& hands = meta.resources[2];
    EXPECT_EQ(hands.kind, 4);
    EXPECT_EQ(hands.active, 1u);
    // The six values not given are zero, so the comparison also proves the unused slots empty.
    const uint8_t slotTypes[10] = {5, 4, 6, 8};
    EXPECT_EQ(0, std::memcmp(hands.slotTypes, slotTypes, 10));
    EXPECT_EQ(hands.slots[0].x, 4);
    EXPECT_EQ(hands.slots[3].y, 4);
}

TEST_F(WatchFaceTest, HandWithAnotherSourceGetsNoLayer) {
    image(10, 2, 4);
    hand(50, 10, 1, 1, "time.day.deg");
    // The hand is in no group, yet it is still examined and logged, because layers are made from
    // the registered hands and not from the tree.
    group(kRoot, {});
    platform::log::Capture log;
    const auto meta = flush();
    EXPECT_EQ(meta.layerCount, 2u);
    EXPECT_TRUE(logged(log.lines(), R"(.* > pivot or invalid binding time\.day\.deg)"));
}

TEST_F(WatchFaceTest, MovedGroupPlacesHandsOnlyThroughSubGroups) {
    image(10, 2, 4);
    hand(50, 10, 3, 7, "time.min.deg");
    group(61, {50}, 100, 100);  // a direct child of a moved group is ignored
    group(63, {50}, 5, 6);      // a hand wrapped alone: the sub-group's offsets move its pivot
    group(62, {63}, 100, 100);
    group(kRoot, {61, 62});
    const auto meta = flush();
    ASSERT_EQ(meta.resourceCount, 3u);
    EXPECT_EQ(meta.resources[2].slotTypes[0], 6);
    // One slot only: the same hand under group 61 added nothing.
    EXPECT_EQ(meta.resources[2].slotTypes[1], 0);
    // Pivot plus the offset of sub-group 63 alone: 3 + 5 = 8 and 7 + 6 = 13. The 100 of group 62
    // is not added.
    EXPECT_EQ(meta.resources[2].slots[0].x, 8);
    EXPECT_EQ(meta.resources[2].slots[0].y, 13);
}

TEST_F(WatchFaceTest, ThreePlainImagesAtMostSkippingBackgroundAndIcon) {
    image(0x10001, 1, 1);
    for (uint32_t id = 20; id < 24; ++id) image(id, 2, 2);
    // Unlike hands and strings, plain images are placed as direct children of a moved group and
    // take its offset.
    group(70, {kBackgroundId, 0x10001, 20, 21, 22, 23}, 9, 11);
    group(kRoot, {70});
    platform::log::Capture log;
    const auto meta = flush();
    ASSERT_EQ(meta.layerCount, 5u);
    // The first image has type 12 and both later ones share 13; the fourth finds no place.
    EXPECT_EQ(meta.layers[2].type, 12);
    EXPECT_EQ(meta.layers[3].type, 13);
    EXPECT_EQ(meta.layers[4].type, 13);
    EXPECT_EQ(meta.layers[4].size, 16u);
    ASSERT_EQ(meta.resourceCount, 5u);
    EXPECT_EQ(meta.resources[2].kind, 6);
    EXPECT_EQ(meta.resources[2].slotTypes[0], 12);
    EXPECT_EQ(meta.resources[3].slotTypes[0], 13);
    EXPECT_EQ(meta.resources[2].slots[0].x, 9);
    EXPECT_EQ(meta.resources[2].slots[0].y, 11);
    EXPECT_TRUE(logged(log.lines(), R"(.* > no more 2 image)"));
    EXPECT_TRUE(logged(log.lines(), R"(.* > skip bg here\.\.)"));
    EXPECT_TRUE(logged(log.lines(), R"(.* > skip system icon here\.\.)"));
}

TEST_F(WatchFaceTest, TreeThatContainsItselfEndsWithALogLine) {
    image(20, 2, 2);
    // Eight self-references on each of 16 levels would mean 8^16 visits, so the depth limit alone
    // would not end the walk in useful time; the limit on groups does.
    group(70, {70, 70, 70, 70, 70, 70, 70, 70, 20});
    group(kRoot, {70});
    platform::log::Capture log;
    const auto meta = flush();
    EXPECT_EQ(meta.layerCount, 5u) << "the image is met on every level until three are placed";
    EXPECT_TRUE(logged(log.lines(), R"(.* > tree deeper than 16 levels or above 1024 groups at id\(70\), left out)"));
}

TEST_F(WatchFaceTest, BindingToAPrimitiveWithoutAFloatIsZero) {
    image(20, 2, 2);
    V2_0::Primitive p{};
    p.id = 900;
    p.value.int32Val(77);
    service_->addPrimitive(p);
    V2_0::TranslationGroup g{};
    g.id = 70;
    g.contents = std::vector<uint32_t>{20};
    // Type 1 marks the offset as bound: 900 is then the id of a primitive and not a distance.
    g.offsetX = {900, V2_0::Type(1)};
    g.offsetY = {12345, V2_0::Type(0)};  // unbound: the value is not read
    service_->addTranslationGroup(g);
    group(kRoot, {70});
    platform::log::Capture log;
    const auto meta = flush();
    ASSERT_EQ(meta.resourceCount, 3u);
    // Both offsets end at 0 by different ways: x because primitive 900 holds an int32, y because
    // it is not bound at all.
    EXPECT_EQ(meta.resources[2].slots[0].x, 0);
    EXPECT_EQ(meta.resources[2].slots[0].y, 0);
    EXPECT_TRUE(logged(log.lines(), R"(.* > primitive id\(900\) holds no float, taken as 0)"));
}

TEST_F(WatchFaceTest, MoreHandsThanTheEntryHoldsAreLeftOut) {
    image(10, 2, 4);
    std::vector<uint32_t> hands;
    for (uint32_t id = 50; id < 61; ++id) {
        // The pivot x equals the id, so each slot shows which hand it holds. Ids 50 to 60 make
        // eleven hands for ten slots.
        hand(id, 10, static_cast<float>(id), 1, "time.sec.deg");
        hands.push_back(id);
    }
    group(80, hands);
    group(kRoot, {80});
    platform::log::Capture log;
    const auto meta = flush();
    ASSERT_EQ(meta.resourceCount, 3u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(meta.resources[2].slots[k].x, 50 + k) << "the first ten keep their slots";
    EXPECT_TRUE(logged(log.lines(), R"(.* > hands entry full, hand id\(60\) left out)"));
}

TEST_F(WatchFaceTest, VirtualRootSkipsTheIconGroupAndRootIdIsTheFallback) {
    image(20, 2, 2);
    image(21, 2, 2);
    group(0x10002, {21});
    group(70, {20});
    group(kRoot, {0x10002, 70});
    // Two standing layers and image 20; image 21 sits only in the icon group 0x10002 and is passed
    // over.
    EXPECT_EQ(flush().layerCount, 3u);

    // The reset removes the group kRoot, so the second half can show the walk starting at the id
    // given to setRootResourceId.
    service_->reset();
    SetUp();
    image(20, 2, 2);
    group(70, {20});
    service_->setRootResourceId(70);
    EXPECT_EQ(flush().layerCount, 3u);
}

}  // namespace
}  // namespace displayoffload_test
