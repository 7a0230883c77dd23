// Digit clocks and sensor strings: their resource entries, the sensor record, the settings of
// custom resources and the sensor-id rules.
#include <gtest/gtest.h>

#include "SensorIds.h"
#include "WatchFaceFixture.h"
#include "lpd_meta.h"

namespace displayoffload_test {
namespace {

// Checks what a flush writes for digit clocks and sensor strings drawn from one glyph sheet. In
// the usual case face() hangs string 500 under the root beside a custom resource with settings,
// flushes, and the test reads resource entry 2, since entries 0 and 1 are present even when the
// string is refused. Table tests restart service and driver before each row, because the same ids
// are registered again. The last test needs no service and calls the sensor-id rules directly.
constexpr uint32_t kSheet = 300;
// Expected x positions are the string's own 10 plus 7 for each glyph passed plus the delimiters
// passed.
constexpr uint16_t kGlyphWidth = 7;

class TextLayerTest : public WatchFaceTest {
protected:
    // The base part must run first: it sets the screen size and background before the sheet is
    // added.
    void SetUp() override {
        WatchFaceTest::SetUp();
        sheet(kSheet, kGlyphWidth);
    }
    // A fresh service and driver for the next case of a table.
    void Restart() {
        // SetUp comes last because it fills the emptied service again with screen, background and
        // sheet; the driver is reset too, so that a row cannot read a record of the row before.
        impl::resetServiceState();
        root_.lpd().reset();
        SetUp();
    }
    // String 500 placed at (10, 20) by sub-group 71 of group 70, after custom resource 400
    // with `pairs` (a moved group places a string only through a sub-group of its own).
    lpd_composer_meta face(const std::vector<std::string>& targets, const Pairs& pairs = {}) {
        // The custom resource is registered even when `pairs` is empty, so rows without settings
        // also show the defaults. It stands ahead of 71 in group 70, before the string it applies
        // to.
        custom(400, pairs);
        spriteString(500, targets, kSheet);
        group(71, {500}, 10, 20);
        group(70, {400, 71});
        group(kRoot, {70});
        return flush();
    }
    static constexpr uint8_t kSheetType = 15;  // the first (only) glyph sheet
};

TEST_F(TextLayerTest, ClockDigitsStepByGlyphWidthAndDelimiter) {
    const auto meta = face({"time.hour12", "time.min", "custom.format.%02d:%02d"}, {{"delimiter.width", "3"}});
    ASSERT_EQ(meta.resourceCount, 3u);
    const auto& clock = meta.resources[2];
    EXPECT_EQ(clock.kind, 5);
    EXPECT_EQ(clock.value0, 0u);
    EXPECT_EQ(clock.value5, 0u);
    // The delimiter is added once, after both hour digits: 10, 17, then 10 + 14 + 3 = 27 and 34.
    const int xs[] = {10, 17, 10 + 2 * 7 + 3, 10 + 3 * 7 + 3};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(clock.slots[s].x, xs[s]) << s;
        EXPECT_EQ(clock.slots[s].y, 20) << s;
        EXPECT_EQ(clock.slotTypes[s], kSheetType) << s;
    }
    // The delimiter only moves the minutes; it takes no slot, so the fifth stays empty.
    EXPECT_EQ(clock.slotTypes[4], 0);
}

TEST_F(TextLayerTest, HoursAndMinutesFromTwoStringsShareOneClock) {
    spriteString(501, {"time.hour24"}, kSheet);
    spriteString(502, {"time.min"}, kSheet);
    group(71, {501}, 10, 20);
    group(72, {502}, 10, 20);
    group(70, {71, 72});
    group(kRoot, {70});
    const auto meta = flush();
    // Two strings but one new entry: the minutes are merged into the clock that the hours opened.
    ASSERT_EQ(meta.resourceCount, 3u);
    const auto& clock = meta.resources[2];
    EXPECT_EQ(clock.value0, 2u) << "hour24 without a time.format";
    EXPECT_EQ(clock.slots[1].x, 17);
    // With a single source in the string, the minutes are placed from that string's own x. Both
    // sub-groups sit at 10, so slots 2 and 3 repeat the x of slots 0 and 1; a string holding both
    // sources would go on at 10 + 2 * 7.
    EXPECT_EQ(clock.slots[2].x, 10) << "one source: minutes start at x0";
    EXPECT_EQ(clock.slots[3].x, 17);
    EXPECT_EQ(clock.slotTypes[3], kSheetType);
}

// In a clock entry value0 is the hour format (0 hour12, 1 hour11, 2 hour24, 3 hour23), value2 the
// offset in minutes and value5 is 1 when the hour is not zero-padded.
struct ClockCase {
    const char* name;
    std::vector<std::string> targets;
    Pairs pairs;
    uint32_t value0, value2, value5;
};

TEST_F(TextLayerTest, ClockSettings) {
    // A given offset is stored with a day added, so -60 becomes 1440 - 60 = 1380, while no offset
    // leaves 0. -2000 would still be negative after the addition and gives 0. A number beyond
    // int32 is first held at 2147483647, and the sum then fits only because value2 is unsigned. An
    // explicit time.format wins over the hour source named by the string.
    const ClockCase cases[] = {
        {"unpadded hour", {"time.hour12", "custom.format.%d"}, {}, 0, 0, 1},
        {"hour11", {"time.hour12"}, {{"time.format", "hour11"}}, 1, 0, 0},
        {"hour23 over hour24", {"time.hour24"}, {{"time.format", "hour23"}}, 3, 0, 0},
        {"offset", {"time.hour12"}, {{"time.offset", "-60"}}, 0, 1380, 0},
        {"offset too small", {"time.hour12"}, {{"time.offset", "-2000"}}, 0, 0, 0},
        {"offset beyond int32", {"time.hour12"}, {{"time.offset", "99999999999"}}, 0, 2147483647u + 1440u, 0},
    };
    for (const auto& c : cases) {
        Restart();
        const auto meta = face(c.targets, c.pairs);
        ASSERT_EQ(meta.resourceCount, 3u) << c.name;
        EXPECT_EQ(meta.resources[2].value0, c.value0) << c.name;
        EXPECT_EQ(meta.resources[2].value2, c.value2) << c.name;
        EXPECT_EQ(meta.resources[2].value5, c.value5) << c.name;
    }
}

TEST_F(TextLayerTest, StringsThatCannotBeLaidOutAreLeftOut) {
    // `line` is used as a pattern, hence the escaped brackets. In the second row no format is
    // given, so the one default format stands against two sources and the counts differ.
    const struct {
        std::vector<std::string> targets;
        const char* line;
    } cases[] = {
        {{"custom.format.%d"}, "inDataSources is zero length"},
        {{"time.hour12", "time.min"}, "data_sources_size\\(2\\) and out_format_strings_size\\(1\\) are different"},
        {{"time.day"}, "not supported time binding\\(time.day\\)"},
        {{"time.min", "custom.format.%dm"}, "%m is not supported yet"},
        {{"vendor.vorlane.sensor.bogus"}, "not supported sensor id\\[-1\\]"},
    };
    for (const auto& c : cases) {
        Restart();
        // Opened after Restart, so only lines from building and flushing this face are captured.
        platform::log::Capture log;
        // Only the string is lost: the flush itself still returns status 0 and the two standing
        // entries remain.
        EXPECT_EQ(face(c.targets).resourceCount, 2u) << c.line;
        EXPECT_TRUE(logged(log.lines(), std::string(".* > ") + c.line)) << c.line;
    }
}

TEST_F(TextLayerTest, HeartRateIsOneValueWithItsPeriod) {
    const auto meta = face({"vendor.vorlane.sensor.heart"}, {{"type", "current"}, {"tick", "5"}, {"wrist.event", "enable"}});
    ASSERT_EQ(meta.resourceCount, 3u);
    const auto& r = meta.resources[2];
    EXPECT_EQ(r.kind, 9);
    EXPECT_EQ(r.value0, 51u);
    EXPECT_EQ(r.value1, 2u) << "the default format %02d";
    // The tick is in seconds and the layout entry holds milliseconds: 5 * 1000. The sensor record
    // below keeps the plain 5.
    EXPECT_EQ(r.value2, 5000u);
    EXPECT_EQ(r.value3, 0u);
    EXPECT_EQ(r.slots[0].x, 10);
    EXPECT_EQ(r.slotTypes[0], kSheetType);
    const auto s = sensors();
    EXPECT_EQ(s.tick, 5u);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.wristEvent, 1u);
    EXPECT_EQ(s.sensorIds[0], 51);
}

TEST_F(TextLayerTest, DurationIsHoursMinutesSecondsWithPackedInitialValue) {
    const auto meta = face({"vendor.vorlane.sensor.duration.hour", "vendor.vorlane.sensor.duration.minute",
                            "vendor.vorlane.sensor.duration.second", "custom.format.%d:%02d:%02d"},
                           {{"category", "in.swim"}, {"type", "current.length"}, {"initial.time", "3725"},
                            {"delimiter.width", "3"}});
    ASSERT_EQ(meta.resourceCount, 3u);
    const auto& r = meta.resources[2];
    EXPECT_EQ(r.kind, 15);
    EXPECT_EQ(r.value0, 27u);
    // 3725 s is 1 h 2 min 5 s, packed as one byte each from the top down: 0x01020500. The lowest
    // byte stays 0.
    EXPECT_EQ(static_cast<uint32_t>(r.value4), (1u << 24) | (2u << 16) | (5u << 8));
    EXPECT_EQ(r.value5, 1u) << "only the hour is not padded";
    const int xs[] = {10, 17, 27, 34, 44, 51};  // each field 2 glyphs, then the delimiter
    for (int s = 0; s < 6; ++s) EXPECT_EQ(r.slots[s].x, xs[s]) << s;
    // The initial value also goes into the sensor record, in the same packed form.
    EXPECT_EQ(impl::lpdSensorValue(sensors(), 0), (1u << 24) | (2u << 16) | (5u << 8));
}

TEST_F(TextLayerTest, TwoPartValueAndAlignment) {
    auto meta = face({"vendor.vorlane.sensor.distance.km", "vendor.vorlane.sensor.distance.m", "custom.format.%3d.%02d"},
                     {{"delimiter.width", "2"}, {"initial.decimal", "1.2345"}});
    ASSERT_EQ(meta.resourceCount, 3u);
    EXPECT_EQ(meta.resources[2].kind, 16);
    EXPECT_EQ(meta.resources[2].value0, 7u);
    // A two-part entry is laid out differently from a single value: the period is in value1 (60 s
    // when no tick is set) and the digit counts of the two parts follow in value2 and value3.
    EXPECT_EQ(meta.resources[2].value1, 60000u);
    EXPECT_EQ(meta.resources[2].value2, 3u);
    EXPECT_EQ(meta.resources[2].value3, 2u);
    // Decimals are kept in thousandths and the rest is cut, not rounded: 1.2345 gives 1234.
    EXPECT_EQ(meta.resources[2].value4, 1234);
    // The whole part is anchored at the last of its three glyphs, next to the delimiter: 10 + 14 =
    // 24. The second part starts after all three glyphs and the delimiter, at 10 + 21 + 2 = 33.
    EXPECT_EQ(meta.resources[2].slots[0].x, 2 * 7 + 10);
    EXPECT_EQ(meta.resources[2].slots[1].x, 3 * 7 + 2 + 10);

    Restart();
    // A value without a terminator, and one whose bytes go on after a NUL.
    meta = face({"vendor.vorlane.sensor.step", "custom.format.%4d"},
                {{"text.align", "right"}, {"tick", std::string("9\0junk", 6)}, {"initial.digit", "--"}});
    EXPECT_EQ(meta.resources[2].value3, 1u);
    // Reading stops at the NUL, so the six bytes count as "9": 9 s, or 9000 ms.
    EXPECT_EQ(meta.resources[2].value2, 9000u);
    // Dashes in place of a number are stored as -1.
    EXPECT_EQ(meta.resources[2].value4, -1);
    // Right alignment anchors a four-digit value at its last glyph, three widths on.
    EXPECT_EQ(meta.resources[2].slots[0].x, 10 + 3 * 7);
}

TEST_F(TextLayerTest, OverlongSettingValuesAreClipped) {
    // The first 63 bytes of the value are kept, and they still name the sensor type.
    const std::string longType = "current" + std::string(100, 'x');
    platform::log::Capture log;
    const auto meta = face({"vendor.vorlane.sensor.heart"}, {{"type", longType}});
    ASSERT_EQ(meta.resourceCount, 3u);
    EXPECT_EQ(meta.resources[2].value0, 51u);
    EXPECT_TRUE(logged(log.lines(), R"(.* > value of key\(type\) clipped to 63 bytes)"));
}

TEST_F(TextLayerTest, AnEighthSensorStringIsRefused) {
    std::vector<uint32_t> children;
    // The same sensor eight times: repeats are not merged, each string takes a place of its own in
    // the record.
    for (uint32_t i = 0; i < 8; ++i) {
        spriteString(510 + i, {"vendor.vorlane.sensor.step"}, kSheet);
        children.push_back(510 + i);
    }
    group(70, children);
    group(kRoot, {70});
    platform::log::Capture log;
    const auto meta = flush();
    // Two standing entries and seven strings; the eighth gets neither a layout entry nor a sensor
    // place.
    EXPECT_EQ(meta.resourceCount, 9u);
    EXPECT_EQ(sensors().count, 7u);
    EXPECT_TRUE(logged(log.lines(), R"(.* > sensor record holds 7 sensors already, string left out)"));
}

TEST(SensorIds, NameCategoryAndTypeSelectTheSensor) {
    // Names and types are matched inside longer text, as the rows with "x." in front show. The
    // longer name has to win over its prefix: elevation.gain is 17, plain elevation 10. A category
    // can change the result for the same type, as pace "current" is 35 in out.swim and 5 without a
    // category. Text that names no sensor gives -1.
    const struct {
        const char* name;
        const char* category;
        const char* type;
        int id;
    } cases[] = {
        {"vendor.vorlane.sensor.duration", "in.swim", "x.current.length", 27},
        {"vendor.vorlane.sensor.duration", "in.swim", "latest.length", 28},
        {"vendor.vorlane.sensor.duration", "in.swim", "", 20},
        {"vendor.vorlane.sensor.duration", "multi", "lap", 55},
        {"vendor.vorlane.sensor.duration", "run", "lap", 12},
        {"vendor.vorlane.sensor.duration", "", "", 1},
        {"vendor.vorlane.sensor.calories", "ecp", "", 42},
        {"vendor.vorlane.sensor.calories", "", "lap", 15},
        {"vendor.vorlane.sensor.heart", "in.swim", "average", 52},
        {"vendor.vorlane.sensor.heart", "", "", 53},
        {"vendor.vorlane.sensor.speed", "", "lap.average.current", 13},
        {"vendor.vorlane.sensor.pace", "out.swim", "current", 35},
        {"vendor.vorlane.sensor.pace", "", "current", 5},
        {"vendor.vorlane.sensor.distance", "", "lap", 11},
        {"vendor.vorlane.sensor.elevation.gain", "", "", 17},
        {"vendor.vorlane.sensor.elevation", "", "", 10},
        {"vendor.vorlane.sensor.length", "", "latest", 26},
        {"vendor.vorlane.sensor.stroke", "in.swim", "last", 23},
        {"vendor.vorlane.sensor.stroke", "out.swim", "last", 34},
        {"x.vendor.vorlane.sensor.vo2max.y", "", "", 54},
        {"vendor.vorlane.sensor.manual", "", "decimal", 252},
        {"vendor.vorlane.sensor.manual", "", "", 251},
        {"vendor.vorlane.sensor", "", "", -1},
        {"time.hour12", "", "", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(impl::sensorIdOf(c.name, c.category, c.type), c.id) << c.name << " " << c.type;
    // Pins the upper edge: 250 still counts as a time, while 251, manual without a type, is a
    // plain number.
    EXPECT_TRUE(impl::isTimeValuedSensor(250));
    EXPECT_FALSE(impl::isTimeValuedSensor(251));
}

}  // namespace
}  // namespace displayoffload_test
