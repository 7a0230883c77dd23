// The script: every method once or more, with empty and filled vectors and strings, each case
// answering with its own results so that a mixed-up reply is noticed.

#include <hidl/HidlAshmem.h>

#include <cstring>

#include "recording.h"

namespace displayoffload_test {

namespace {

using ::android::hardware::hidl_memory;
using ::android::hardware::hidl_string;
using V2_0::BindableValue;
using V2_0::Status;
using I = IDisplayOffload;

// Wraps a number as a bindable value. Most cases keep type 1; a few pass 0 or 7 so that a lost or
// misplaced type field shows up as well.
BindableValue bound(uint32_t value, uint16_t type = 1) { return {value, static_cast<V2_0::Type>(type)}; }

// Takes a std::vector so that the cases can write the bytes as a braced list; the assignment turns
// it into the hidl_vec of the pair.
KeyValuePair pair(const char* key, std::vector<uint8_t> value) {
    KeyValuePair p;
    p.key = key;
    p.value = value;
    return p;
}

// A shared region whose bytes depend on `seed`.
hidl_memory region(size_t size, uint8_t seed) {
    hidl_memory m = ::android::hardware::allocateAshmem(size);
    ::android::hardware::MappedMemory map(m);
    auto* p = static_cast<uint8_t*>(map.data());
    // Consecutive bytes differ by 7, modulo 256: seed 0x11 gives 17, 24, 31 and so on, up to 255
    // at index 34 and then 6 at index 35. A shifted or truncated region therefore does not compare
    // equal by chance as a constant fill would. If the mapping failed, the loop does not run.
    for (size_t i = 0; p != nullptr && i < size; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    return m;
}

// Makes a bitmap with four bytes per pixel and no padding between rows. The fields are set one by
// one, and same() compares all of them, so none may be left out.
V2_0::Bitmap bitmap(int32_t width, int32_t height, uint8_t seed) {
    V2_0::Bitmap b;
    b.width = width;
    b.height = height;
    b.rowBytes = width * 4;
    b.format = 1;
    // The product is computed as int before the cast, so the dimensions must be positive and small
    // enough for it. For 6 by 5 the row takes 24 bytes and the region 120.
    b.data = region(static_cast<size_t>(width * height * 4), seed);
    return b;
}

// Serves both directions: as the argument of addBitmapDrawable and as a result of readFramebuffer.
// The two uses differ in id and seed, so one cannot pass for the other.
V2_0::BitmapDrawable drawable(uint32_t id, uint8_t seed) {
    V2_0::BitmapDrawable d;
    d.id = id;
    d.visible = bound(0x10);
    // The color is bound with type 0 while visible has type 1, so exchanging the two fields
    // changes both value and type.
    d.color = bound(0xFF00FF00u, 0);
    d.blendMode = 3;
    d.bitmap = bitmap(6, 5, seed);
    return d;
}

// Builds a primitive that holds one chosen member of the value union. The script goes through
// members 0 to 5, one case each, because the selected member has to travel along with the value.
V2_0::Primitive primitive(uint32_t id, int member) {
    V2_0::Primitive p;
    p.id = id;
    // Calling a setter stores the value and selects that member, so a single call is enough.
    switch (member) {
        case 0: p.value.floatVal(-12.5f); break;
        case 1: p.value.int32Val(-7); break;
        // This is above the largest int32 value, so reading it as signed would give a negative
        // number.
        case 2: p.value.uint32Val(0xDEADBEEFu); break;
        // All eight bytes are different, so swapped halves or a cut to 32 bits would be noticed.
        case 3: p.value.uint64Val(0x0123456789ABCDEFull); break;
        // In two's complement this is 0x8FFFFFFFFFFFFFFF, which needs the full 64 bits and a
        // correct sign.
        case 4: p.value.int64Val(-0x7000000000000001ll); break;
        // Any other index ends up here; the script uses 5.
        default: p.value.boolVal(true); break;
    }
    return p;
}

V1_1::LocaleConfig locale(bool filled) {
    // The empty braces set the numbers to zero and the bool to false. Without them the unfilled
    // variant could hold indeterminate values, and the copies built by client and service might
    // differ.
    V1_1::LocaleConfig l{};
    if (filled) {
        l.languageTag = "de-CH";
        l.timeZone = "Europe/Zurich";
        l.calendar = "gregorian";
        l.numberingSystem = "latn";
        l.utcOffsetMinutes = 60;
        l.firstDayOfWeek = 1;
        l.use24HourClock = true;
        // Two different entries, so a changed order or a lost element in the nested vector is
        // detected.
        l.weekendDays = {6, 7};
    }
    return l;
}

// Builds the cases for IDisplayOffload in ascending order of their codes, with extra cases for
// empty input directly after the filled ones. The larger structures are prepared first to keep the
// list readable.
std::vector<Case> offloadCases() {
    V2_0::HighBrightnessModeConfig hbm{true, 30000, 25000, 600000, 0.25f};
    // The numbers count upwards through the fields and on into the next structures: id 1, a bound
    // 2, the vector 3, 4, 5, then bound 6 and 7. A field that is read from the wrong place thus
    // shows a number that belongs elsewhere.
    V2_0::TranslationGroup translation{1, bound(2), {3, 4, 5}, bound(6), bound(7, 0)};
    V2_0::RotationGroup rotation{8, bound(9), {10}, bound(11), bound(12), bound(13)};
    // The vector holds bindable values of types 1, 0 and 7, so the elements must keep value and
    // type together.
    V2_0::SpriteStringDrawable sprites{14, bound(15), bound(16), {bound(17), bound(18, 0), bound(19, 7)}, 20};
    V2_0::OffloadMetric metric{21, "time.min.deg"};
    V2_0::StaticText text{22, bound(23), bound(24), 25, 18.5f, 0x3, "Mo 12", {0x4D, 0x6F}, {1.5f, -2.0f}, bound(26),
                          bound(27)};
    V2_0::TtfFontResource font{28, 1, {0x00, 0x01, 0x00, 0x00, 0xFF}};
    V2_0::GlyphSpritesResource glyphs;
    glyphs.id = 29;
    glyphs.glyphWidth = 12;
    glyphs.glyphHeight = 20;
    glyphs.count = 0;
    glyphs.glyphCodes = {'0', '1', '2'};
    // The sheet is 36 wide, which is three glyph codes times a glyph width of 12, and as high as
    // one glyph.
    glyphs.bitmap = bitmap(36, 20, 0x40);
    // The pair with an empty key and no bytes sits between two filled ones, so an error in
    // handling it would also disturb the pair that follows.
    V2_0::CustomResource custom{30, {pair("category", {'t', 'e', 'x', 't'}), pair("", {}), pair("clock", {0, 1})}};

    // A case gives its log name, transaction code, method, arguments and results; void methods
    // leave out the results. The code must be the one the recording method passes to answer, or
    // the call counts as unexpected. In the callback cases the outer braces hold the result tuple,
    // so {{}} is one empty vector and not a missing result. Methods with several cases repeat the
    // code and are told apart by the name suffix. The ids given to evaluateBinding must not be
    // kReportId, since that id skips the script.
    return {
        scalarCase("reset", 1, &I::reset, {}, {Status::SUCCESS}),
        scalarCase("setRootResourceId", 2, &I::setRootResourceId, {0x10001u}, {Status::FAILURE}),
        scalarCase("beginDisplayControl", 3, &I::beginDisplayControl, {}, {Status::OFFLOAD_NOT_ENABLED}),
        scalarCase("endDisplayControl", 4, &I::endDisplayControl, {}),
        scalarCase("fetchDisplayBrightnessValue", 5, &I::fetchDisplayBrightnessValue, {}, {-3}),
        scalarCase("fetchDisplayBrightnessValueFloat", 6, &I::fetchDisplayBrightnessValueFloat, {}, {0.75f}),
        scalarCase("beginRendering", 7, &I::beginRendering, {}, {Status::SUCCESS}),
        scalarCase("endRendering", 8, &I::endRendering, {}),
        callbackCase("fetchDataSnapshot", 9, &I::fetchDataSnapshot, {},
                     {{pair("uint32:5", {0, 0, 0, 72}), pair("uint32:9", {})}}),
        callbackCase("fetchDataSnapshot/empty", 9, &I::fetchDataSnapshot, {}, {{}}),
        scalarCase("setBrightnessConfiguration", 10, &I::setBrightnessConfiguration,
                   {true, false, 15000u, {1, 100, 1000}, {10, 20, 30}, {40, 50, 60}},
                   {Status::CONFIGURATION_NOT_APPLIED}),
        scalarCase("setBrightnessConfiguration/empty", 10, &I::setBrightnessConfiguration,
                   {false, true, 0u, {}, {}, {}}, {Status::SUCCESS}),
        scalarCase("setBrightnessConfigurationFloat", 11, &I::setBrightnessConfigurationFloat,
                   {true, true, 5000u, {1.0f, 2.5f}, {0.5f}, {}, {0.1f, 0.2f, 0.3f}}, {Status::FAILURE}),
        scalarCase("setHBMConfiguration", 12, &I::setHBMConfiguration, {hbm}, {Status::CONFIGURATION_NOT_APPLIED}),
        scalarCase("setAutoBrightnessConfiguration", 13, &I::setAutoBrightnessConfiguration,
                   {true, {5, 50}, {1, 2, 3}, {100.0f}}, {Status::SUCCESS}),
        scalarCase("setScreenConfiguration", 14, &I::setScreenConfiguration, {454u, 454u}, {Status::SUCCESS}),
        scalarCase("setTimeZoneOffset", 15, &I::setTimeZoneOffset, {-18000}, {Status::FAILURE}),
        scalarCase("addTranslationGroup", 16, &I::addTranslationGroup, {translation}, {Status::SUCCESS}),
        scalarCase("addTranslationGroup/empty", 16, &I::addTranslationGroup, {V2_0::TranslationGroup{}},
                   {Status::FAILURE}),
        scalarCase("addRotationGroup", 17, &I::addRotationGroup, {rotation}, {Status::SUCCESS}),
        scalarCase("addBitmapDrawable", 18, &I::addBitmapDrawable, {drawable(31, 0x11)}, {Status::SUCCESS}),
        scalarCase("addSpriteStringDrawable", 19, &I::addSpriteStringDrawable, {sprites}, {Status::SUCCESS}),
        scalarCase("addSpriteStringDrawable/empty", 19, &I::addSpriteStringDrawable, {V2_0::SpriteStringDrawable{}},
                   {Status::FAILURE}),
        scalarCase("addOffloadMetric", 20, &I::addOffloadMetric, {metric}, {Status::SUCCESS}),
        scalarCase("addOffloadMetric/empty", 20, &I::addOffloadMetric, {V2_0::OffloadMetric{}}, {Status::FAILURE}),
        scalarCase("addPrimitive/floatVal", 21, &I::addPrimitive, {primitive(40, 0)}, {Status::SUCCESS}),
        scalarCase("addPrimitive/int32Val", 21, &I::addPrimitive, {primitive(41, 1)}, {Status::FAILURE}),
        scalarCase("addPrimitive/uint32Val", 21, &I::addPrimitive, {primitive(42, 2)}, {Status::SUCCESS}),
        scalarCase("addPrimitive/uint64Val", 21, &I::addPrimitive, {primitive(43, 3)}, {Status::FAILURE}),
        scalarCase("addPrimitive/int64Val", 21, &I::addPrimitive, {primitive(44, 4)}, {Status::SUCCESS}),
        scalarCase("addPrimitive/boolVal", 21, &I::addPrimitive, {primitive(45, 5)}, {Status::FAILURE}),
        scalarCase("addUnaryOperation", 22, &I::addUnaryOperation, {{46, 1, bound(47)}}, {Status::SUCCESS}),
        scalarCase("addBinaryOperation", 23, &I::addBinaryOperation, {{48, 2, bound(49), bound(50, 0)}},
                   {Status::FAILURE}),
        scalarCase("addTernaryOperation", 24, &I::addTernaryOperation, {{51, 3, bound(52), bound(53), bound(54)}},
                   {Status::SUCCESS}),
        scalarCase("addStaticText", 25, &I::addStaticText, {text}, {Status::SUCCESS}),
        scalarCase("addStaticText/empty", 25, &I::addStaticText, {V2_0::StaticText{}}, {Status::FAILURE}),
        scalarCase("addDynamicText", 26, &I::addDynamicText,
                   {{55, bound(56), bound(57), 58, 59, bound(60), bound(61), 2}}, {Status::SUCCESS}),
        scalarCase("addArcPath", 27, &I::addArcPath,
                   {{62, bound(63), bound(64), bound(65), bound(66), bound(67), bound(68), bound(69), 2.5f}},
                   {Status::FAILURE}),
        scalarCase("addLinePath", 28, &I::addLinePath,
                   {{70, bound(71), bound(72), bound(73), bound(74), bound(75), 1.0f}}, {Status::SUCCESS}),
        scalarCase("addRectShape", 29, &I::addRectShape, {{76, bound(77), bound(78), bound(79), bound(80), bound(81)}},
                   {Status::FAILURE}),
        scalarCase("addRoundRectShape", 30, &I::addRoundRectShape,
                   {{82, bound(83), bound(84), bound(85), bound(86), bound(87), bound(88)}}, {Status::SUCCESS}),
        scalarCase("addTtfFontResource", 31, &I::addTtfFontResource, {font}, {Status::SUCCESS}),
        scalarCase("addTtfFontResource/empty", 31, &I::addTtfFontResource, {V2_0::TtfFontResource{}},
                   {Status::FAILURE}),
        scalarCase("addGlyphSpritesResource", 32, &I::addGlyphSpritesResource, {glyphs}, {Status::SUCCESS}),
        scalarCase("addNumberFormatResource", 33, &I::addNumberFormatResource, {{89, 2, 2, 0, 1}},
                   {Status::FAILURE}),
        scalarCase("addCustomResource", 34, &I::addCustomResource, {custom}, {Status::SUCCESS}),
        scalarCase("addCustomResource/empty", 34, &I::addCustomResource, {V2_0::CustomResource{}},
                   {Status::FAILURE}),
        scalarCase("setLocaleConfig", 35, &I::setLocaleConfig, {locale(true)}, {Status::SUCCESS}),
        scalarCase("setLocaleConfig/empty", 35, &I::setLocaleConfig, {locale(false)}, {Status::FAILURE}),
        callbackCase("readFramebuffer", 36, &I::readFramebuffer, {}, {Status::SUCCESS, drawable(90, 0x77)}),
        callbackCase("evaluateBinding", 37, &I::evaluateBinding, {91u},
                     {Status::FAILURE, {pair("value", {1, 2, 3, 4}), pair("", {})}}),
        callbackCase("evaluateBinding/empty", 37, &I::evaluateBinding, {0u}, {Status::SUCCESS, {}}),
        scalarCase("sendCustomCommand", 38, &I::sendCustomCommand, {{1, 6}}, {Status::SUCCESS}),
        scalarCase("sendCustomCommand/empty", 38, &I::sendCustomCommand, {{}}, {Status::FAILURE}),
    };
}

// Builds the cases for the second interface. The names carry a prefix because both interfaces have
// a reset, and the log is read by name.
std::vector<Case> navigationCases() {
    using N = IDisplayOffloadNavigation;
    V2_0::Carousel carousel{1, 2, {3, 4, 5}, 6, 7};
    V2_0::CarouselElement element{3, 8, 1, 0};
    // The filled build case puts a default element after a filled one in both vectors, so the
    // second element's position matters too. The other case sends 0x7777 as the direction through
    // a cast, which checks that the number itself is carried.
    return {
        scalarCase("navigation.reset", 1, &N::reset, {}, {Status::SUCCESS}),
        scalarCase("navigation.build", 2, &N::build,
                   {V2_0::PrimaryDirection::VERTICAL, {carousel, V2_0::Carousel{}}, {element, {}}},
                   {Status::FAILURE}),
        scalarCase("navigation.build/empty", 2, &N::build,
                   {static_cast<V2_0::PrimaryDirection>(0x7777), {}, {}}, {Status::SUCCESS}),
    };
}

}  // namespace

// Returns a new list on each call, with newly allocated shared regions. Client and service
// therefore hold different memory with equal bytes, which is why same() compares contents. Since
// the serving side checks the order, a caller has to play the list from front to back.
std::vector<Case> makeScript() {
    std::vector<Case> cases = offloadCases();
    // The temporary vector lives until the loop ends, so its cases can be moved out instead of
    // copied. The navigation cases come last, and their calls are expected only after the offload
    // ones.
    for (Case& c : navigationCases()) cases.push_back(std::move(c));
    return cases;
}

}  // namespace displayoffload_test
