// What the service sends the driver: the brightness curve, the activation sequence, the
// sensor read-back and snapshots, custom commands and the flush.
#include <platform/log_capture.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ImageWriter.h"
#include "LpdControl.h"
#include "ServiceFixture.h"

namespace displayoffload_test {
namespace {

using V2_0::Status;
using ::android::hardware::hidl_vec;
using Numbers = std::vector<uint32_t>;

hidl_vec<uint32_t> upTo(uint32_t n, uint32_t first) {
    hidl_vec<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = first + i;
    return v;
}

// The first list passed to the service has no field in the record, so only the second (brightness)
// and the nits are compared. The record has room for 20 points, so the last five of the 25 are
// dropped.
TEST_F(ServiceTest, BrightnessCurveKeepsTwentyPointsAndSaturatesNits) {
    hidl_vec<float> nits(25);
    for (size_t i = 0; i < nits.size(); ++i) nits[i] = 10.5f * static_cast<float>(i);
    // Each special value checks one edge of the float-to-integer conversion: 250.9 loses its
    // fraction, a negative and NaN become 0, and infinity and 5e9, which is above 4294967295, are
    // held at UINT32_MAX.
    nits[1] = 250.9f;
    nits[2] = -3.0f;
    nits[3] = std::numeric_limits<float>::quiet_NaN();
    nits[4] = std::numeric_limits<float>::infinity();
    nits[5] = 5e9f;
    EXPECT_EQ(service_->setAutoBrightnessConfiguration(true, upTo(25, 100), upTo(25, 1), nits), Status(0));

    // Nobody controls the display here, so the curve goes out at once, followed by an activation:
    // sensor record 203, then layout record 202.
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{204, 203, 202}));
    const auto curve = lastRecord<lpd_brightness_meta>(root_.lpd(), 204);
    EXPECT_EQ(curve.autoBrightnessOn, 1u);
    ASSERT_EQ(curve.count, 20u);
    const uint32_t expectedNits[6] = {0, 250, 0, 0, UINT32_MAX, UINT32_MAX};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(curve.points[i].brightness, static_cast<uint32_t>(1 + i)) << i;
        // From point 6 on the plain product is truncated: point 7 has 73.5 nits and is sent as 73.
        EXPECT_EQ(curve.points[i].nits, i < 6 ? expectedNits[i] : static_cast<uint32_t>(10.5f * i)) << i;
    }
}

TEST_F(ServiceTest, ShortCurvesAndShortNitsVectors) {
    // A marker value: it survives only if a one-point curve is turned away before the stored
    // record is touched.
    impl::mBrightnessMeta.count = 9;
    EXPECT_EQ(service_->setAutoBrightnessConfiguration(true, {1}, {1}, {1.0f}), Status(0));
    EXPECT_FALSE(impl::mAutoBrightnessSupported);
    EXPECT_EQ(impl::mBrightnessMeta.count, 9u) << "one value changes nothing";
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());

    // Five points but only three nits. The count stays 5, and points 3 and 4 are zero in both
    // fields, although brightness values 4 and 5 were given for them.
    EXPECT_EQ(service_->setAutoBrightnessConfiguration(false, upTo(5, 0), upTo(5, 1), {1, 2, 3}), Status(0));
    const auto curve = lastRecord<lpd_brightness_meta>(root_.lpd(), 204);
    EXPECT_EQ(curve.count, 5u);
    EXPECT_EQ(curve.autoBrightnessOn, 0u);
    EXPECT_EQ(curve.points[2].brightness, 3u);
    EXPECT_EQ(curve.points[3].brightness, 0u);
    EXPECT_EQ(curve.points[4].nits, 0u);
}

// During display control a new curve is only stored and marked pending. The end of control tries
// to send it, and the mark is cleared only after a successful write, so a later end of control can
// try again.
TEST_F(ServiceTest, CurveWaitsForTheEndOfDisplayControlAndRetriesAfterAFailedWrite) {
    takeControl();
    EXPECT_EQ(service_->setAutoBrightnessConfiguration(true, upTo(3, 0), upTo(3, 1), {1, 2, 3}), Status(0));
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());

    root_.lpd().fail("204", -5);
    service_->endDisplayControl();
    // The failed 204 also ends the sequence: neither 203 nor 202 follows it.
    EXPECT_EQ(ioctlNumbers(root_.lpd()), Numbers{204});
    EXPECT_TRUE(impl::mBrightnessUpdatePending);

    root_.lpd().reset();
    service_->endDisplayControl();
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{204, 203, 202}));
    EXPECT_FALSE(impl::mBrightnessUpdatePending);
}

TEST_F(ServiceTest, ActivationChoosesTheBrightnessModeAndEnabledWord) {
    struct Case {
        bool supported, autoOn, enabled;
        int32_t root;
        uint32_t mode, enabledWord;
    };
    // The table amounts to two conditions. Automatic brightness counts when it is both supported
    // and on; a face counts when offload is enabled and the root is not 0. Both give mode 0,
    // automatic brightness alone gives mode 2, and otherwise the mode is 1. The enabled word is 1
    // when either condition holds. For example, the fourth row has neither, so it expects mode 1
    // and word 0.
    const Case cases[] = {
        {true, true, false, 0, 2, 1},   // automatic brightness alone keeps the controller on
        {true, true, true, 5, 0, 1},
        {true, true, true, 0, 2, 1},
        {true, false, true, 0, 1, 0},   // nothing to show: the controller stays off
        {true, false, true, 5, 1, 1},
        {false, true, true, 0, 1, 0},
        {false, false, false, 5, 1, 0},
    };
    for (const Case& c : cases) {
        // The recorder must start empty for each row, or the exact list of ioctls below would also
        // hold those of earlier rows.
        root_.lpd().reset();
        impl::mAutoBrightnessSupported = c.supported;
        impl::mBrightnessMeta.autoBrightnessOn = c.autoOn;
        impl::mDisplayOffloadEnabled = c.enabled;
        impl::mRootResourceId = c.root;
        impl::setActivation();
        EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{203, 202}));
        EXPECT_EQ(lastRecord<lpd_sensor_meta>(root_.lpd(), 203).brightnessMode, c.mode)
            << c.supported << c.autoOn << c.enabled << c.root;
        EXPECT_EQ(lastRecord<lpd_composer_meta>(root_.lpd(), 202).enabled, c.enabledWord)
            << c.supported << c.autoOn << c.enabled << c.root;
    }
}

// While the service controls the display, the controller is stopped (101) before new records are
// written, and 102 then updates and starts it. If the stop fails, the layout goes out with 202
// instead, which prepares without starting.
TEST_F(ServiceTest, ActivationWhileControllingStopsFirstAndRestartsOnlyAfterAStop) {
    takeControl();
    impl::setActivation();
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{101, 203, 102}));

    root_.lpd().reset();
    root_.lpd().fail("101", -16);
    impl::setActivation();
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{101, 203, 202}));

    root_.lpd().reset();
    // With the device node unavailable no ioctl can be sent, and the only trace is the log line
    // with the failed descriptor, -1.
    root_.lpd().fail("open", 2);
    platform::log::Capture log;
    impl::setActivation();
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());
    EXPECT_TRUE(logged(log.lines(), R"(\[LpdControl\.cpp:\d+\] setActivation > failed to open LPD : /dev/morvik_lpd, -1)"));
}

// A read-back record with the given entries (id, value as stored little-endian).
std::vector<uint8_t> readback(uint32_t count, std::vector<std::pair<uint8_t, uint32_t>> entries) {
    // Entries that are not given stay zero. The count is set separately from the entries, so a
    // test can claim more values than the record holds; at most LPD_MAX_SENSORS entries fit.
    lpd_sensor_meta record{};
    record.count = count;
    for (size_t i = 0; i < entries.size(); ++i) {
        record.sensorIds[i] = entries[i].first;
        impl::lpdSetSensorValue(record, static_cast<int>(i), entries[i].second);
    }
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> fetch(impl::DisplayOffload& service) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    // The result arrives through a callback, which must run exactly once even when there is
    // nothing to report; otherwise the caller would get no answer. The pairs are copied out
    // because the snapshot is only lent for the duration of the call.
    int calls = 0;
    service.fetchDataSnapshot([&](const hidl_vec<impl::KeyValuePair>& snapshot) {
        ++calls;
        for (const auto& pair : snapshot)
            out.emplace_back(pair.key, std::vector<uint8_t>(pair.value.data(), pair.value.data() + pair.value.size()));
    });
    EXPECT_EQ(calls, 1);
    return out;
}

TEST_F(ServiceTest, SnapshotKeysNameTheSensorAndValuesAreBigEndian) {
    takeControl();
    impl::mSensorMeta.count = 2;
    // The driver stores 0x01020304 as bytes 4, 3, 2, 1, while the snapshot must deliver 1, 2, 3,
    // 4, so the service has to reverse the order. The key joins the value's type and the sensor
    // id, as in "uint32:7".
    root_.lpd().set_readback(readback(2, {{7, 0x01020304u}, {51, 72}}));
    const auto snapshot = fetch(*service_);
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].first, "uint32:7");
    EXPECT_EQ(snapshot[0].second, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(snapshot[1].first, "uint32:51");
    EXPECT_EQ(snapshot[1].second, (std::vector<uint8_t>{0, 0, 0, 72}));
    EXPECT_EQ(ioctlNumbers(root_.lpd()), Numbers{205});
    EXPECT_EQ(fetch(*service_).size(), 2u) << "a later call reads the driver again";
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{205, 205}));
}

TEST_F(ServiceTest, SnapshotReadAtDisableIsDeliveredOnce) {
    takeControl();
    impl::mSensorMeta.count = 1;
    root_.lpd().set_readback(readback(1, {{9, 42}}));
    EXPECT_EQ(send({3}), Status(0));  // LPD_DISABLE: read back before stopping
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{205, 101, 203, 102}));
    root_.lpd().set_readback(readback(1, {{9, 43}}));
    // The driver already holds 43, so getting 42 proves that the value saved at disable is handed
    // out. The next fetch finds nothing saved and reads 43 from the driver. Each line fetches only
    // once, since decltype does not evaluate its operand.
    EXPECT_EQ(fetch(*service_), (decltype(fetch(*service_)){{"uint32:9", {0, 0, 0, 42}}}));
    EXPECT_EQ(fetch(*service_), (decltype(fetch(*service_)){{"uint32:9", {0, 0, 0, 43}}}));
}

// Walks through the ways to get an empty snapshot: no control, a driver count of zero and a failed
// read-back. Without control the driver is not even asked.
TEST_F(ServiceTest, SnapshotIsEmptyWithoutControlOrData) {
    impl::mSensorMeta.count = 1;
    EXPECT_TRUE(fetch(*service_).empty()) << "not controlling";
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());

    takeControl();
    impl::mSensorMeta.count = 1;
    root_.lpd().set_readback(readback(0, {}));
    EXPECT_TRUE(fetch(*service_).empty()) << "driver returned no values";
    root_.lpd().fail("205", -5);
    EXPECT_TRUE(fetch(*service_).empty()) << "read-back failed";
    root_.lpd().clear_failures();
    // A count beyond the record's seven entries is held to them.
    root_.lpd().set_readback(readback(200, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
    // Seven is LPD_MAX_SENSORS; trusting the count of 200 would read far past the end of the
    // 64-byte record.
    EXPECT_EQ(fetch(*service_).size(), 7u);
}

TEST_F(ServiceTest, CustomCommandsTakeEffectInOrder) {
    // These commands, and an empty list, are accepted with status 0 and cause no driver traffic.
    EXPECT_EQ(send({6, 7, 8, 200}), Status(0));
    EXPECT_EQ(send({}), Status(0));
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());

    EXPECT_EQ(send({5}), Status(4)) << "restart only while controlling and enabled";
    // The two commands together cause a single activation and leave the rotation at LPD_ROT_180.
    EXPECT_EQ(send({0, 1}), Status(0));
    EXPECT_EQ(impl::mRotationType, 2u);
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{203, 202}));

    takeControl();
    EXPECT_EQ(send({5}), Status(0));
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{101, 203, 102}));
}

class FlushTest : public ServiceTest {
protected:
    void screen(uint32_t w, uint32_t h) { service_->setScreenConfiguration(w, h); }
};

// One 400 x 400 image takes 640000 bytes, or 156.25 pages of 4096. It is rounded up to 157 pages,
// which puts the colour layer at 157 * 4096 = 643072. The layer's size field keeps the unrounded
// byte count.
TEST_F(FlushTest, BackgroundAndColourLayerTakeTheFirstPages) {
    screen(400, 400);
    const std::vector<uint32_t> points = countingPoints(400, 400);
    service_->addBitmapDrawable(makeDrawable(1, makeBitmap(400, 400, points)));
    service_->addBitmapDrawable(makeDrawable(0x10001, makeBitmap(400, 400, countingPoints(400, 400, 5))));
    service_->setRootResourceId(1);
    EXPECT_EQ(send({1, 2, 4}), Status(0));

    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{203, 202}));
    const auto meta = lastRecord<lpd_composer_meta>(root_.lpd(), 202);
    EXPECT_EQ(meta.header, 0x00010102u);
    EXPECT_EQ(meta.enabled, 1u);
    ASSERT_EQ(meta.layerCount, 2u);
    ASSERT_EQ(meta.resourceCount, 2u);
    EXPECT_EQ(meta.layers[0].type, 1);
    EXPECT_EQ(meta.layers[0].size, 640000u);
    EXPECT_EQ(meta.layers[0].offset, 0u);
    EXPECT_EQ(meta.layers[1].type, 2);
    EXPECT_EQ(meta.layers[1].offset, 643072u);
    EXPECT_EQ(meta.resources[0].kind, 1);
    EXPECT_EQ(meta.resources[0].slotTypes[0], 1);
    EXPECT_EQ(meta.resources[1].kind, 2);
    EXPECT_EQ(meta.resources[1].slotTypes[0], 2);
    EXPECT_EQ(meta.resources[1].rotation, 2u);

    // The earlier drawable is the background: the later one is the system icon.
    const std::vector<uint32_t> written = driverPoints(root_.lpd(), 0, points.size());
    // Checking every 997th pixel samples 161 of the 160000. As 997 is no multiple of the row width
    // 400, the samples fall in changing columns.
    for (size_t k = 0; k < points.size(); k += 997) ASSERT_EQ(written[k], impl::ImageWriter::swapRedBlue(points[k])) << k;
}

TEST_F(FlushTest, WithoutBackgroundOrRootTheControllerIsLeftOff) {
    screen(4, 4);
    // One row short of the 4 x 4 screen, so this bitmap does not serve as the background and the
    // flush fails with status 4.
    service_->addBitmapDrawable(makeDrawable(1, makeBitmap(4, 3, countingPoints(4, 3))));
    takeControl();
    EXPECT_EQ(send({4}), Status(4));
    // No sensor record is sent on this path: the controller is stopped, then given a layout whose
    // enabled word is 0.
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{101, 102}));
    EXPECT_EQ(lastRecord<lpd_composer_meta>(root_.lpd(), 102).enabled, 0u);

    root_.lpd().reset();
    // Now a background of the right size exists, so the flush gets further and fails on the root,
    // which was never set.
    service_->addBitmapDrawable(makeDrawable(2, makeBitmap(4, 4, countingPoints(4, 4))));
    platform::log::Capture log;
    EXPECT_EQ(send({4}), Status(4));
    EXPECT_TRUE(logged(log.lines(), R"(.* > no virtual root)"));
}

// Background and colour layer take two of the nine layers open to faces (LPD_LAYER_LIMIT), so
// seven of the ten sheets fit. The other three are left out, and the flush still succeeds.
TEST_F(FlushTest, GlyphSheetsTakeLayersWhileTheRecordHasRoom) {
    screen(2, 2);
    service_->addBitmapDrawable(makeDrawable(1, makeBitmap(2, 2, countingPoints(2, 2))));
    service_->setRootResourceId(1);
    for (uint32_t i = 0; i < 10; ++i) {
        V2_0::GlyphSpritesResource sheet{};
        sheet.id = 100 + i;
        sheet.glyphCodes = {1, 2};
        sheet.bitmap = makeBitmap(4, 2, countingPoints(4, 2));
        service_->addGlyphSpritesResource(sheet);
    }
    EXPECT_EQ(send({4}), Status(0));
    const auto meta = lastRecord<lpd_composer_meta>(root_.lpd(), 202);
    ASSERT_EQ(meta.layerCount, 9u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(meta.layers[2 + i].type, 15 + i);
        EXPECT_EQ(meta.layers[2 + i].width, 2u);
        EXPECT_EQ(meta.layers[2 + i].param0, 2u);
        EXPECT_EQ(meta.layers[2 + i].size, 32u);
        // The two screen-sized images take one page each, so sheets start at 8192. Each of a
        // sheet's two sprites gets its own page, though the whole sheet has only 32 bytes; the
        // seventh sheet starts at 57344.
        EXPECT_EQ(meta.layers[2 + i].offset, 8192u + 8192u * i) << "two sprite pages per sheet";
    }
}

}  // namespace
}  // namespace displayoffload_test
