// A service with a screen and a background, and builders for the rest of a watch face:
// primitives, metrics, groups, hands, glyph sheets, strings and custom resources.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ServiceFixture.h"

namespace displayoffload_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class WatchFaceTest : public ServiceTest {
protected:
    using V1_0KeyValuePair = ::vendor::tiskra_brennimar::displayoffload::V1_0::KeyValuePair;
    static constexpr uint32_t kBackgroundId = 1;
    static constexpr uint32_t kRoot = 0x10000;

    void SetUp() override {
        service_->setScreenConfiguration(8, 8);
        service_->addBitmapDrawable(makeDrawable(kBackgroundId, makeBitmap(8, 8, countingPoints(8, 8))));
    }

    // A float primitive with a fresh id, bound.
    V2_0::BindableValue at(float v) {
        V2_0::Primitive p{};
        p.id = nextId_++;
        p.value.floatVal(v);
        service_->addPrimitive(p);
        return {p.id, V2_0::Type(1)};
    }
    uint32_t metric(const std::string& target) {
        V2_0::OffloadMetric m{};
        m.id = nextId_++;
        m.target = target;
        service_->addOffloadMetric(m);
        return m.id;
    }
    void group(uint32_t id, std::vector<uint32_t> contents, float x = 0, float y = 0) {
        V2_0::TranslationGroup g{};
        g.id = id;
        g.contents = contents;
        if (x != 0) g.offsetX = at(x);
        if (y != 0) g.offsetY = at(y);
        service_->addTranslationGroup(g);
    }
    void image(uint32_t id, int32_t w, int32_t h) {
        service_->addBitmapDrawable(makeDrawable(id, makeBitmap(w, h, countingPoints(w, h, id))));
    }
    // A rotation group `id` turning bitmap `bitmapId` about (px, py) by `source`.
    void hand(uint32_t id, uint32_t bitmapId, float px, float py, const std::string& source) {
        V2_0::RotationGroup g{};
        g.id = id;
        g.contents = {bitmapId};
        g.pivotX = at(px);
        g.pivotY = at(py);
        g.angleDeg = {metric(source), V2_0::Type(1)};
        service_->addRotationGroup(g);
    }
    // Ten glyphs of 2 x 2 points, drawn `glyphWidth` apart.
    void sheet(uint32_t id, uint16_t glyphWidth) {
        V2_0::GlyphSpritesResource r{};
        r.id = id;
        r.glyphWidth = glyphWidth;
        r.glyphCodes = std::vector<uint32_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
        r.bitmap = makeBitmap(20, 2, countingPoints(20, 2));
        service_->addGlyphSpritesResource(r);
    }
    void digits(uint32_t id, const std::vector<std::string>& targets, uint32_t sheetId) {
        V2_0::SpriteStringDrawable s{};
        s.id = id;
        std::vector<V2_0::BindableValue> glyphs;
        for (const auto& t : targets) glyphs.push_back({metric(t), V2_0::Type(1)});
        s.glyphIds = glyphs;
        s.glyphSpritesResource = sheetId;
        service_->addSpriteStringDrawable(s);
    }
    void custom(uint32_t id, const Pairs& pairs) {
        std::vector<V1_0KeyValuePair> values;
        for (const auto& [k, v] : pairs) {
            V1_0KeyValuePair kv;
            kv.key = k;
            kv.value = std::vector<uint8_t>(v.begin(), v.end());
            values.push_back(kv);
        }
        V2_0::CustomResource r{};
        r.id = id;
        r.values = values;
        service_->addCustomResource(r);
    }

    // Enables offload and flushes; the layout record the driver was given.
    lpd_composer_meta flush() {
        EXPECT_EQ(send({2, 4}), V2_0::Status(0));
        return lastRecord<lpd_composer_meta>(root_.lpd(), 202);
    }
    lpd_sensor_meta sensors() { return lastRecord<lpd_sensor_meta>(root_.lpd(), 203); }

    uint32_t nextId_ = 1000;
};

}  // namespace displayoffload_test
