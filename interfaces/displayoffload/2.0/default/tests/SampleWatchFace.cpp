/*
 * Sends the face bottom up: images and the glyph sheet, then the hands and strings that name them,
 * then the groups, and the root id last. Root group 0x10000 holds the hands (60), the clock (70),
 * the two sensor strings (80) and the icon (0x10002).
 */
#include "SampleWatchFace.h"

#include "FaceBuilder.h"

namespace displayoffload_test {

bool sendSampleFace(V2_0::IDisplayOffload& s, int32_t screen) {
    FaceBuilder f(s);
    // The || stops at the first failure, so no resource is sent to a service that was not reset.
    if (s.reset() != V2_0::Status(0) || s.setScreenConfiguration(screen, screen) != V2_0::Status(0)) return false;
    f.image(1, screen, screen, kBackgroundFirst);
    f.image(10, 4, 12, kHourFirst);  // hour hand
    f.image(11, 3, 16, 0x02000000);  // minute hand
    f.image(12, 2, 18, 0x03000000);  // second hand
    f.hand(50, 10, kPivot, kPivot, "time.hour12.deg");
    f.hand(51, 11, kPivot, kPivot, "time.min.deg");
    f.hand(52, 12, kPivot, kPivot, "time.sec.deg");
    f.sheet(300, kGlyphWidth, kSheetFirst);
    f.spriteString(500, {"time.hour24", "time.min", "custom.format.%02d:%02d"}, 300);
    f.spriteString(501, {"vendor.vorlane.sensor.step"}, 300);
    f.spriteString(502, {"vendor.vorlane.sensor.heart"}, 300);
    f.custom(400, {{"type", "current"}, {"tick", "5"}, {"text.align", "right"}, {"initial.digit", "72"}});
    f.image(0x10001, 4, 4, kIconFirst);  // system icon
    f.group(0x10002, {0x10001}, kIconX, kIconY);
    f.group(60, {50, 51, 52});
    f.group(71, {500}, kClockX, kClockY);
    f.group(70, {71});
    f.group(81, {501}, kStepX, kStepY);
    f.group(82, {502}, kHeartX, kHeartY);
    // Custom resource 400 is listed beside the strings; no other resource names it.
    f.group(80, {81, 400, 82});
    f.group(0x10000, {60, 70, 80, 0x10002});
    return s.setRootResourceId(0x10000) == V2_0::Status(0);
}

}  // namespace displayoffload_test
