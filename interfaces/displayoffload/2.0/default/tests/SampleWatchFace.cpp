#include "SampleWatchFace.h"

#include <cstring>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace displayoffload_test {

namespace {

using V2_0::IDisplayOffload;
using KeyValuePair = ::vendor::tiskra_brennimar::displayoffload::V1_0::KeyValuePair;

class FaceBuilder {
public:
    explicit FaceBuilder(IDisplayOffload& s) : s_(s) {}
    V2_0::BindableValue at(float v) {
        V2_0::Primitive p{};
        p.id = next_++;
        p.value.floatVal(v);
        s_.addPrimitive(p);
        return {p.id, V2_0::Type(1)};
    }
    uint32_t metric(const char* target) {
        V2_0::OffloadMetric m{};
        m.id = next_++;
        m.target = target;
        s_.addOffloadMetric(m);
        return m.id;
    }
    void group(uint32_t id, std::vector<uint32_t> contents, float x = 0, float y = 0) {
        V2_0::TranslationGroup g{};
        g.id = id;
        g.contents = contents;
        if (x != 0) g.offsetX = at(x);
        if (y != 0) g.offsetY = at(y);
        s_.addTranslationGroup(g);
    }
    void drawable(uint32_t id, int32_t w, int32_t h, uint32_t first) {
        s_.addBitmapDrawable(makeDrawable(id, makeBitmap(w, h, countingPoints(w, h, first))));
    }
    void hand(uint32_t id, uint32_t bitmapId, const char* source) {
        V2_0::RotationGroup g{};
        g.id = id;
        g.contents = std::vector<uint32_t>{bitmapId};
        g.pivotX = at(kPivot);
        g.pivotY = at(kPivot);
        g.angleDeg = {metric(source), V2_0::Type(1)};
        s_.addRotationGroup(g);
    }
    void string(uint32_t id, std::vector<const char*> targets, uint32_t sheet) {
        V2_0::SpriteStringDrawable d{};
        d.id = id;
        std::vector<V2_0::BindableValue> glyphs;
        for (const char* t : targets) glyphs.push_back({metric(t), V2_0::Type(1)});
        d.glyphIds = glyphs;
        d.glyphSpritesResource = sheet;
        s_.addSpriteStringDrawable(d);
    }

private:
    IDisplayOffload& s_;
    uint32_t next_ = 1000;
};

}  // namespace

bool sendSampleFace(IDisplayOffload& s, int32_t screen) {
    FaceBuilder f(s);
    if (s.reset() != V2_0::Status(0) || s.setScreenConfiguration(screen, screen) != V2_0::Status(0)) return false;
    f.drawable(1, screen, screen, kBackgroundFirst);
    f.drawable(10, 4, 12, kHourFirst);  // hour hand
    f.drawable(11, 3, 16, 0x02000000);  // minute hand
    f.drawable(12, 2, 18, 0x03000000);  // second hand
    f.hand(50, 10, "time.hour12.deg");
    f.hand(51, 11, "time.min.deg");
    f.hand(52, 12, "time.sec.deg");
    V2_0::GlyphSpritesResource sheet{};
    sheet.id = 300;
    sheet.glyphWidth = kGlyphWidth;
    sheet.glyphCodes = std::vector<uint32_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    sheet.bitmap = makeBitmap(20, 2, countingPoints(20, 2, kSheetFirst));
    s.addGlyphSpritesResource(sheet);
    f.string(500, {"time.hour24", "time.min", "custom.format.%02d:%02d"}, 300);
    f.string(501, {"vendor.vorlane.sensor.step"}, 300);
    f.string(502, {"vendor.vorlane.sensor.heart"}, 300);
    V2_0::CustomResource settings{};
    settings.id = 400;
    std::vector<KeyValuePair> values(4);
    const std::pair<const char*, const char*> pairs[] = {
        {"type", "current"}, {"tick", "5"}, {"text.align", "right"}, {"initial.digit", "72"}};
    for (size_t i = 0; i < values.size(); ++i) {
        values[i].key = pairs[i].first;
        values[i].value = std::vector<uint8_t>(pairs[i].second, pairs[i].second + std::strlen(pairs[i].second));
    }
    settings.values = values;
    s.addCustomResource(settings);
    f.drawable(0x10001, 4, 4, kIconFirst);  // system icon
    f.group(0x10002, {0x10001}, kIconX, kIconY);
    f.group(60, {50, 51, 52});
    f.group(71, {500}, kClockX, kClockY);
    f.group(70, {71});
    f.group(81, {501}, kStepX, kStepY);
    f.group(82, {502}, kHeartX, kHeartY);
    f.group(80, {81, 400, 82});
    f.group(0x10000, {60, 70, 80, 0x10002});
    return s.setRootResourceId(0x10000) == V2_0::Status(0);
}


}  // namespace displayoffload_test
