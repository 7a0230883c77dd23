/*
 * Builds the fixed argument values that the tests send and the recording side recognizes.
 * samplesOf selects a makeSamples overload by pointer type and keeps its result; sampleNumber then
 * finds a received value by comparing it with that list. The position in a list is therefore part
 * of the contract: swapping two entries changes their numbers and breaks tests that pick a sample
 * by number. The lists mix filled values with empty ones and set different union members, with
 * small helpers building the unions.
 */
#include "samples.h"

#include <type_traits>

namespace displayoffload_test {

namespace {

// A union of type U holding what `set` stores in it.
template <class U, class Set>
U unionOf(Set set) {
    // A safe union is filled through its setters, not by an initializer, so the setter call is
    // passed in as a function. U cannot be deduced from the arguments and has to be named by the
    // caller; Set is deduced.
    U u;
    set(u);
    return u;
}

// This and textBinding take the same kind of argument but set different members, so equal
// characters still give two different unions.
V1_0::BindableString text(const char* value) {
    return unionOf<V1_0::BindableString>([&](auto& u) { u.value(value); });
}

V1_0::BindableString textBinding(const char* source) {
    return unionOf<V1_0::BindableString>([&](auto& u) { u.binding(source); });
}

// The list is taken by value and moved into the union. An empty list is still a glyphIndexBindings
// union, which the last StringResource sample uses.
V1_0::BindableString glyphBindings(hidl_vec<hidl_string> sources) {
    return unionOf<V1_0::BindableString>([&](auto& u) { u.glyphIndexBindings(std::move(sources)); });
}

// The argument's type picks the member: 10000 is an int32_t, 3.25f a float, and "km" arrives as
// const char* and goes to the string. The f suffix matters, since a plain 3.25 is a double and
// would fall into the string branch.
template <class T>
V1_0::OffloadConstantType constant(T v) {
    return unionOf<V1_0::OffloadConstantType>([&](auto& u) {
        // The choice has to be made at compile time, because a branch for another type would not
        // compile with this v.
        if constexpr (std::is_same_v<T, int32_t>) u.intValue(v);
        else if constexpr (std::is_same_v<T, float>) u.floatValue(v);
        else u.stringValue(v);
    });
}

V1_0::SpriteSheetInfo fixedSheet(uint16_t w, uint16_t h) {
    return unionOf<V1_0::SpriteSheetInfo>([&](auto& u) { u.fixed(V1_0::FixedSizeSprite{w, h}); });
}

V1_0::SpriteSheetInfo proportionalSheet() {
    // Three widths of two bytes make a 6-byte buffer; the three kerning arrays hold two entries
    // each and take 4, 4 and 8 bytes. The wire test expects these sizes.
    V1_0::ProportionalFont font{{8, 9, 10}, 14, {{'A', 'T'}, {'V', 'o'}, {-2, -1}}};
    return unionOf<V1_0::SpriteSheetInfo>([&](auto& u) { u.proportional(std::move(font)); });
}

// Callers vary the id and the color; the other members are the same in all shape samples.
V1_1::ShapeParam shape(uint32_t id, V1_0::BindableColor color) { return {id, 1, std::move(color), 1.5f, 1}; }

V1_1::TextParam textParam(uint32_t id, V1_0::BindableColor color) { return {id, 7, std::move(color), 18.0f, 2}; }

}  // namespace

// sampleNumber needs this to recognize the four arguments. A field left out here would let a
// damaged argument pass for its sample, so a new member of BrightnessArgs has to be compared too.
bool operator==(const BrightnessArgs& a, const BrightnessArgs& b) {
    return a.enabled == b.enabled && a.ambientLux == b.ambientLux && a.backlight == b.backlight &&
           a.thresholds == b.thresholds;
}

V1_0::BindableFloat floatValue(float v) {
    return unionOf<V1_0::BindableFloat>([&](auto& u) { u.value(v); });
}

V1_0::BindableFloat floatBinding(const char* source) {
    return unionOf<V1_0::BindableFloat>([&](auto& u) { u.binding(source); });
}

V1_0::BindableColor colorValue(uint32_t v) {
    return unionOf<V1_0::BindableColor>([&](auto& u) { u.value(v); });
}

V1_0::BindableColor colorBinding(const char* source) {
    return unionOf<V1_0::BindableColor>([&](auto& u) { u.binding(source); });
}

// An empty value is allowed and gives a zero-length vector, which is not the same as a missing
// pair.
V1_0::KeyValuePair pair(const char* key, std::vector<uint8_t> value) {
    V1_0::KeyValuePair p;
    p.key = key;
    p.value = value;
    return p;
}

// The pointer selects the overload and is null when samplesOf calls, so no overload may read
// through it. Here sampleNumber gives 1 for 0, 2 for 42, 3 for 0xFFFFFFFF and 0 for any other
// number.
std::vector<uint32_t> makeSamples(uint32_t*) { return {0, 42, 0xFFFFFFFFu}; }

// The second sample is disabled with three empty lists; the first reaches 65535, the largest value
// a uint16_t holds.
std::vector<BrightnessArgs> makeSamples(BrightnessArgs*) {
    return {{true, {0, 10, 500, 65535}, {5, 40, 200, 255}, {3, 30}}, {false, {}, {}, {}}};
}

std::vector<hidl_vec<uint8_t>> makeSamples(hidl_vec<uint8_t>*) { return {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}}; }

std::vector<V1_0::TranslationGroup> makeSamples(V1_0::TranslationGroup*) {
    return {{10, 0, {11, 12, 13}, -5, 7}, {20, 10, {}, 0, 0}};
}

std::vector<V1_0::RotationGroup> makeSamples(V1_0::RotationGroup*) {
    return {{30, 0, {31}, 227, 227, floatValue(90.0f)}, {32, 30, {}, 0, 0, floatBinding("seconds.angle")}};
}

// The first sample has eight image bytes and a plain value, the second no image bytes and a
// binding. On the wire the 13 characters of "battery.alpha" take 14 bytes with the terminator.
std::vector<V1_0::PngResource> makeSamples(V1_0::PngResource*) {
    return {{40, 30, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 3, 4, floatValue(0.5f)},
            {41, 0, {}, 0, 0, floatBinding("battery.alpha")}};
}

std::vector<V1_0::OffloadExpression> makeSamples(V1_0::OffloadExpression*) {
    return {{"steps.percent", "steps * 100 / goal"}, {"", ""}};
}

// The order is int, float, string. The wire test asks for numbers 1 and 3 to compare a constant
// without a string buffer with one that has it.
std::vector<V1_0::OffloadConstant> makeSamples(V1_0::OffloadConstant*) {
    return {{"goal", constant(10000)}, {"pi", constant(3.25f)}, {"unit", constant("km")}};
}

std::vector<V1_0::OffloadMetric> makeSamples(V1_0::OffloadMetric*) {
    return {{"hr", "sensor.heart_rate", "bpm"}, {"", "", ""}};
}

std::vector<V1_0::OffloadString> makeSamples(V1_0::OffloadString*) {
    return {{"date", {"ab", ""}, "%s %s"}, {"none", {}, ""}};
}

std::vector<V1_0::LinearMetricMapping> makeSamples(V1_0::LinearMetricMapping*) {
    return {{"hr", 0.25f, -3.0f}};
}

std::vector<V1_0::ModuloMapping> makeSamples(V1_0::ModuloMapping*) { return {{"minutes", 60, 5}}; }

// Two limits go with three labels, one more than there are limits; the second sample leaves both
// lists empty.
std::vector<V1_0::RangeMapping> makeSamples(V1_0::RangeMapping*) {
    return {{"battery", {20.0f, 50.0f}, {"low", "mid", "high"}}, {"", {}, {}}};
}

std::vector<V1_0::TtfFontResource> makeSamples(V1_0::TtfFontResource*) {
    return {{50, 12, {0, 1, 0, 0, 0, 0x0B}}, {51, 0, {}}};
}

// The first entry must stay fixed and the second proportional: the wire and union tests pick them
// by position.
std::vector<V1_0::SpriteSheetPngResource> makeSamples(V1_0::SpriteSheetPngResource*) {
    return {{60, 0, {1, 2, 3}, '0', 10, fixedSheet(16, 24), "0123456789", 5, 6, 0xFF00FF00u, 1, 10, 0},
            {61, 0, {4, 5}, 'A', 3, proportionalSheet(), "ABC", 0, 0, 0xFFFFFFFFu, 1, 3, 1}};
}

// The four entries cover the text union: a value, a binding, a glyph list with an empty string in
// the middle, and an empty glyph list.
std::vector<V1_0::StringResource> makeSamples(V1_0::StringResource*) {
    return {{70, 50, text("12:45"), 1, 2, colorValue(0xFFFFFFFFu), 1, 200, {1, 2}, {3}},
            {71, 50, textBinding("time.hours"), 0, 0, colorBinding("theme.accent"), 0, 0, {}, {}},
            {72, 50, glyphBindings({"digit.0", "", "digit.2"}), 0, 0, colorValue(0), 0, 0, {}, {}},
            {73, 50, glyphBindings({}), 0, 0, colorValue(0), 0, 0, {}, {}}};
}

std::vector<V1_0::CustomResource> makeSamples(V1_0::CustomResource*) {
    return {{80, 2, {pair("uint32:5", {0, 0, 1, 2}), pair("", {}), pair("k", {9})}}, {81, 0, {}}};
}

// The first sample holds values alone and needs no child buffer; the second binds one float and
// the color, which adds two.
std::vector<V1_1::RectShapeResource> makeSamples(V1_1::RectShapeResource*) {
    return {{1, 2, floatValue(10.0f), floatValue(20.0f), shape(90, colorValue(0xFF0000FFu))},
            {3, 4, floatValue(10.0f), floatBinding("steps.bar"), shape(91, colorBinding("theme.bar"))}};
}

std::vector<V1_1::RoundRectShapeResource> makeSamples(V1_1::RoundRectShapeResource*) {
    return {{5, 6, floatBinding("w"), floatValue(8.0f), floatBinding("r"), shape(92, colorValue(1))}};
}

std::vector<V1_1::ArcPathResource> makeSamples(V1_1::ArcPathResource*) {
    return {{227, 227, floatValue(200.0f), floatValue(-90.0f), floatBinding("battery.sweep"), floatValue(6.0f),
             shape(93, colorBinding("theme.arc")), 1, 0xA5A5A5A5u}};
}

std::vector<V1_1::StrftimeMapping> makeSamples(V1_1::StrftimeMapping*) {
    return {{"time", "%H:%M", 60, 1}, {"", "", 0, 0}};
}

std::vector<V1_1::StaticTextResource> makeSamples(V1_1::StaticTextResource*) {
    return {{10, 20, "Mon", {1, 2, 3}, {7.5f, 8.0f}, textParam(94, colorBinding("theme.text"))},
            {0, 0, "", {}, {}, textParam(95, colorValue(0))}};
}

// The first has two strings, one of them empty; the second has none but binds its color, so the
// color's buffer follows an empty list.
std::vector<V1_1::DynamicTextResource> makeSamples(V1_1::DynamicTextResource*) {
    return {{1, 1, {"ab", ""}, textParam(96, colorValue(2))}, {2, 2, {}, textParam(97, colorBinding("c"))}};
}

std::vector<V1_1::NumberFormatMapping> makeSamples(V1_1::NumberFormatMapping*) { return {{"steps", 5, 0}}; }

std::vector<V1_1::FloorMapping> makeSamples(V1_1::FloorMapping*) { return {{"hr"}, {""}}; }

std::vector<V1_1::CeilMapping> makeSamples(V1_1::CeilMapping*) { return {{"temperature"}}; }

std::vector<V1_1::ReciprocalMapping> makeSamples(V1_1::ReciprocalMapping*) { return {{"pace"}}; }

// The second sample is empty throughout, yet each empty string still travels as its one terminator
// byte.
std::vector<V1_1::LocaleConfig> makeSamples(V1_1::LocaleConfig*) {
    return {{"de-CH", "Europe/Zurich", "gregorian", "latn", 60, 1, 1, {6, 7}},
            {"", "", "", "", 0, 0, 0, {}}};
}

// The second sample is a snapshot without pairs, unlike the first, whose pairs include one with an
// empty value and one with an empty key.
std::vector<Snapshot> makeSamples(Snapshot*) {
    return {{pair("uint32:1", {0, 0, 0, 72}), pair("uint32:2", {}), pair("", {1})}, {}};
}

}  // namespace displayoffload_test
