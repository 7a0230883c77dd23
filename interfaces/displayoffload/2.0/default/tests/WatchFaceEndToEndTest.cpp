// One complete watch face sent to the service process through the service manager, checked in
// the simulated driver: the layout record field by field, the sensor record, the images in
// driver memory and the ioctl sequence, each value worked out here from the layout rules.
#include <gtest/gtest.h>

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

#include "DisplayStack.h"
#include "SampleWatchFace.h"
#include "TestSupport.h"

namespace displayoffload_test {
namespace {

using V2_0::IDisplayOffload;
using Numbers = std::vector<uint32_t>;

constexpr int32_t kScreen = 40;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kNextPage(uint32_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
constexpr uint32_t kSwap(uint32_t v) { return (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu); }

class WatchFaceEndToEnd : public ::testing::Test {
protected:
    VendorRoot root_;
    DisplayStack stack_;
};

TEST_F(WatchFaceEndToEnd, OneFaceAcrossProcessesReachesTheDriver) {
    ASSERT_TRUE(stack_.ok());
    const ::android::sp<IDisplayOffload> service = IDisplayOffload::getService("default");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->isRemote());
    IDisplayOffload& s = *service;
    const platform::lpd::Simulator& lpd = root_.lpd();
    ASSERT_TRUE(sendSampleFace(s, kScreen));
    lpd.reset();
    ASSERT_EQ(s.sendCustomCommand(std::vector<uint8_t>{2, 4}), V2_0::Status(0));
    // Not controlling the display: sensor configuration, then prepare.
    EXPECT_EQ(ioctlNumbers(lpd), (Numbers{203, 202}));
    const auto meta = lastRecord<lpd_composer_meta>(lpd, 202);

    const uint32_t screenBytes = kScreen * kScreen * 4;
    // Layers: background, colour, hands (from the last registered), the glyph sheet (one page
    // per sprite), the system icon.
    const uint32_t colour = kNextPage(screenBytes);
    const uint32_t second = colour + kNextPage(screenBytes);
    const uint32_t minute = second + kPage, hour = minute + kPage, glyphs = hour + kPage;
    const uint32_t icon = glyphs + 10 * kPage;
    const struct { uint8_t type; uint32_t w, h, p0, p1, p2, size, offset; } layers[] = {
        {1, 40, 40, 0, 0, 0, screenBytes, 0},
        {2, 40, 40, 0, 0, 0, screenBytes, colour},
        {8, 2, 18, kPivot, kPivot, 0, 2 * 18 * 4, second},
        {6, 3, 16, kPivot, kPivot, 0, 3 * 16 * 4, minute},
        {4, 4, 12, kPivot, kPivot, 0, 4 * 12 * 4, hour},
        {15, 2, 2, 10, 2, 2, 20 * 2 * 4, glyphs},
        {3, 40, 40, 0, 0, 0, screenBytes, icon},
    };
    EXPECT_EQ(meta.header, 0x00010102u);
    EXPECT_EQ(meta.enabled, 1u);
    ASSERT_EQ(meta.layerCount, std::size(layers));
    for (size_t i = 0; i < std::size(layers); ++i) {
        const auto& l = meta.layers[i];
        const auto& e = layers[i];
        EXPECT_EQ(l.type, e.type) << i;
        EXPECT_EQ(l.width, e.w) << i;
        EXPECT_EQ(l.height, e.h) << i;
        EXPECT_EQ(l.param0, e.p0) << i;
        EXPECT_EQ(l.param1, e.p1) << i;
        EXPECT_EQ(l.param2, e.p2) << i;
        EXPECT_EQ(l.valid, 1) << i;
        EXPECT_EQ(l.size, e.size) << i;
        EXPECT_EQ(l.offset, e.offset) << i;
    }

    ASSERT_EQ(meta.resourceCount, 7u);
    const uint8_t kinds[] = {1, 2, 4, 5, 9, 9, 3};
    for (int r = 0; r < 7; ++r) {
        EXPECT_EQ(meta.resources[r].kind, kinds[r]) << r;
        EXPECT_EQ(meta.resources[r].active, 1u) << r;
        EXPECT_EQ(meta.resources[r].rotation, 0u) << r;
    }
    // Hands: one entry, slots in tree order at the pivots.
    const auto& hands = meta.resources[2];
    const uint8_t handTypes[] = {4, 6, 8, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(hands.slotTypes[k], handTypes[k]) << k;
        if (k < 3) {
            EXPECT_EQ(hands.slots[k].x, static_cast<int32_t>(kPivot)) << k;
        }
    }
    // Clock: hour24 gives hour format 2; two sources put minutes at x0 + (2 + j) x w.
    const auto& clock = meta.resources[3];
    EXPECT_EQ(clock.value0, 2u);
    EXPECT_EQ(clock.value5, 0u);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(clock.slots[s].x, static_cast<int32_t>(kClockX) + s * kGlyphWidth) << s;
        EXPECT_EQ(clock.slots[s].y, static_cast<int32_t>(kClockY)) << s;
        EXPECT_EQ(clock.slotTypes[s], 15) << s;
    }
    // Steps (8) without settings: the default period of 60 s; heart rate (51, "current") with
    // the custom resource: 5 s, right-aligned by one glyph, initial value 72 x 1000.
    const struct { uint32_t id, digits, period, align; int32_t initial, x, y; } sensors[] = {
        {8, 2, 60000, 0, 0, static_cast<int32_t>(kStepX), static_cast<int32_t>(kStepY)},
        {51, 2, 5000, 1, 72000, static_cast<int32_t>(kHeartX) + kGlyphWidth, static_cast<int32_t>(kHeartY)},
    };
    for (int i = 0; i < 2; ++i) {
        const auto& r = meta.resources[4 + i];
        EXPECT_EQ(r.value0, sensors[i].id) << i;
        EXPECT_EQ(r.value1, sensors[i].digits) << i;
        EXPECT_EQ(r.value2, sensors[i].period) << i;
        EXPECT_EQ(r.value3, sensors[i].align) << i;
        EXPECT_EQ(r.value4, sensors[i].initial) << i;
        EXPECT_EQ(r.slots[0].x, sensors[i].x) << i;
        EXPECT_EQ(r.slots[0].y, sensors[i].y) << i;
        EXPECT_EQ(r.slotTypes[0], 15) << i;
    }
    EXPECT_EQ(meta.resources[6].slotTypes[0], 3);

    const auto sensor = lastRecord<lpd_sensor_meta>(lpd, 203);
    EXPECT_EQ(sensor.tick, 5u);
    EXPECT_EQ(sensor.count, 2u);
    EXPECT_EQ(sensor.wristEvent, 0u);
    EXPECT_EQ(sensor.brightnessMode, 1u) << "manual: no automatic brightness configured";
    EXPECT_EQ(sensor.sensorIds[0], 8);
    EXPECT_EQ(sensor.sensorIds[1], 51);
    uint32_t heartInitial;
    std::memcpy(&heartInitial, sensor.sensorValues + 4, 4);
    EXPECT_EQ(heartInitial, 72000u);

    // Images: every point arrives with red and blue swapped.
    const auto background = countingPoints(kScreen, kScreen, kBackgroundFirst);
    const auto bgWritten = driverPoints(lpd, 0, background.size());
    for (size_t k = 0; k < background.size(); k += 37) ASSERT_EQ(bgWritten[k], kSwap(background[k])) << k;
    const auto hourPoints = countingPoints(4, 12, kHourFirst);
    EXPECT_EQ(driverPoints(lpd, hour, 48), [&] {
        std::vector<uint32_t> v;
        for (uint32_t p : hourPoints) v.push_back(kSwap(p));
        return v;
    }());
    EXPECT_EQ(driverPoints(lpd, colour, 4), (std::vector<uint32_t>(4, 0)));
    // Sprite 3 of the sheet: columns 6 and 7 of both rows.
    const auto sheetPoints = countingPoints(20, 2, kSheetFirst);
    EXPECT_EQ(driverPoints(lpd, glyphs + 3 * kPage, 4),
              (std::vector<uint32_t>{kSwap(sheetPoints[6]), kSwap(sheetPoints[7]), kSwap(sheetPoints[26]),
                                     kSwap(sheetPoints[27])}));
    // The icon on its canvas at (30, 3).
    const auto iconPoints = countingPoints(4, 4, kIconFirst);
    const auto canvas = driverPoints(lpd, icon, kScreen * kScreen);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(canvas[(30 + c) + (3 + r) * kScreen], kSwap(iconPoints[c + 4 * r])) << r << "," << c;
    EXPECT_EQ(canvas[0], 0u);

    // While the service controls the display a flush stops the controller first and restarts it.
    ASSERT_EQ(s.beginDisplayControl(), V2_0::Status(0));
    lpd.reset();
    ASSERT_EQ(s.sendCustomCommand(std::vector<uint8_t>{4}), V2_0::Status(0));
    EXPECT_EQ(ioctlNumbers(lpd), (Numbers{101, 203, 102}));
    const auto restarted = lastRecord<lpd_composer_meta>(lpd, 102);
    EXPECT_EQ(0, std::memcmp(&restarted, &meta, sizeof meta)) << "the same face gives the same record";
}

}  // namespace
}  // namespace displayoffload_test
