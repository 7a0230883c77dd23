// Safe-union operations of the 1.0 package as later packages use them: switching members clears
// the old one's bytes and buffers, moving takes buffers over, wrong-member access is fatal.

#include <gtest/gtest.h>

#include <cstring>

#include "samples.h"

namespace displayoffload_test {
namespace {

TEST(OffloadUnions, SwitchingSpriteSheetToFixedClearsTheProportionalBytes) {
    V1_0::SpriteSheetInfo sheet = samplesOf<V1_0::SpriteSheetPngResource>()[1].sheet;
    ASSERT_EQ(sheet.getDiscriminator(), V1_0::SpriteSheetInfo::hidl_discriminator::proportional);
    sheet = sheet;  // assignment to itself changes nothing
    EXPECT_EQ(sheet.proportional().glyphWidths, (hidl_vec<uint16_t>{8, 9, 10}));

    sheet.fixed(V1_0::FixedSizeSprite{16, 24});  // releases the four buffers (ASan would see a leak)
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sheet);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(sheet.fixed().spriteWidth, 16);
    EXPECT_EQ(sheet.fixed().spriteHeight, 24);
    const uint8_t zeros[68] = {};
    EXPECT_EQ(std::memcmp(bytes + 12, zeros, sizeof(zeros)), 0);
}

TEST(OffloadUnions, MovingAFontInTakesItsBuffersOver) {
    V1_0::ProportionalFont font{{1, 2}, 9, {{3}, {4}, {-5}}};
    const uint16_t* widths = font.glyphWidths.data();
    const int32_t* adjustments = font.kerning.adjustments.data();
    V1_0::SpriteSheetInfo sheet;
    sheet.fixed(V1_0::FixedSizeSprite{1, 1});
    sheet.proportional(std::move(font));
    EXPECT_EQ(sheet.proportional().glyphWidths.data(), widths);
    EXPECT_EQ(sheet.proportional().kerning.adjustments.data(), adjustments);

    V1_0::SpriteSheetInfo copy = sheet;  // a copy owns buffers of its own
    EXPECT_NE(copy.proportional().glyphWidths.data(), widths);
    EXPECT_EQ(copy, sheet);
}

TEST(OffloadUnions, WrongMemberAccessIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            V1_0::BindableColor color = colorBinding("theme.accent");
            (void)color.value();
        },
        "Bad safe_union access: safe_union has discriminator 1 but discriminator 0 was accessed\\.");
}

}  // namespace
}  // namespace displayoffload_test
