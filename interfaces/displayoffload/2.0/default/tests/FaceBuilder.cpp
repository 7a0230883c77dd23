/*
 * Turns short calls into resource structs and sends each to the service at once, keeping no state
 * but the id counter. Primitives and metrics draw ids from that counter; the other resources carry
 * the id the caller passes, so those ids must stay clear of the ones the counter hands out. Where
 * a struct binds to a value, the value is registered first and the struct after it.
 */
#include "FaceBuilder.h"

#include "TestSupport.h"

namespace displayoffload_test {

using KeyValuePair = ::vendor::tiskra_brennimar::displayoffload::V1_0::KeyValuePair;

V2_0::BindableValue FaceBuilder::at(float v) {
    V2_0::Primitive p{};
    p.id = nextId_++;
    p.value.floatVal(v);
    client_.addPrimitive(p);
    return {p.id, V2_0::Type(1)};
}

uint32_t FaceBuilder::metric(const std::string& target) {
    V2_0::OffloadMetric m{};
    m.id = nextId_++;
    m.target = target;
    client_.addOffloadMetric(m);
    return m.id;
}

void FaceBuilder::group(uint32_t id, std::vector<uint32_t> contents, float x, float y) {
    V2_0::TranslationGroup g{};
    g.id = id;
    g.contents = contents;
    // A zero offset registers no primitive and uses no id: offsets 5 and 0 send one primitive and
    // leave offsetY value-initialised.
    if (x != 0) g.offsetX = at(x);
    if (y != 0) g.offsetY = at(y);
    client_.addTranslationGroup(g);
}

void FaceBuilder::image(uint32_t id, int32_t w, int32_t h, uint32_t first) {
    // 0 stands for "use the id", so image 10 without `first` starts at point value 10.
    client_.addBitmapDrawable(makeDrawable(id, makeBitmap(w, h, countingPoints(w, h, first == 0 ? id : first))));
}

void FaceBuilder::hand(uint32_t id, uint32_t bitmapId, float px, float py, const std::string& source) {
    V2_0::RotationGroup g{};
    g.id = id;
    g.contents = std::vector<uint32_t>{bitmapId};
    g.pivotX = at(px);
    g.pivotY = at(py);
    g.angleDeg = {metric(source), V2_0::Type(1)};
    client_.addRotationGroup(g);
}

void FaceBuilder::sheet(uint32_t id, uint16_t glyphWidth, uint32_t first) {
    V2_0::GlyphSpritesResource r{};
    r.id = id;
    r.glyphWidth = glyphWidth;
    r.glyphCodes = std::vector<uint32_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 20 columns over ten codes give 2 columns a glyph, whatever `glyphWidth` is.
    r.bitmap = makeBitmap(20, 2, countingPoints(20, 2, first));
    client_.addGlyphSpritesResource(r);
}

void FaceBuilder::spriteString(uint32_t id, const std::vector<std::string>& targets, uint32_t sheetId) {
    V2_0::SpriteStringDrawable s{};
    s.id = id;
    std::vector<V2_0::BindableValue> glyphs;
    // glyphs[i] is bound to targets[i]; a repeated target gets a second metric with its own id.
    for (const auto& t : targets) glyphs.push_back({metric(t), V2_0::Type(1)});
    s.glyphIds = glyphs;
    s.glyphSpritesResource = sheetId;
    client_.addSpriteStringDrawable(s);
}

void FaceBuilder::custom(uint32_t id, const Pairs& pairs) {
    std::vector<KeyValuePair> values;
    for (const auto& [k, v] : pairs) {
        KeyValuePair kv;
        kv.key = k;
        // The bytes go without a terminating zero: "72" is sent as 0x37 0x32.
        kv.value = std::vector<uint8_t>(v.begin(), v.end());
        values.push_back(kv);
    }
    V2_0::CustomResource r{};
    r.id = id;
    r.values = values;
    client_.addCustomResource(r);
}

}  // namespace displayoffload_test
