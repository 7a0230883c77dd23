// The resource registry and display-control state of the service object.
#include <platform/log_capture.h>

#include <cmath>
#include <cstring>

#include "ServiceFixture.h"

namespace displayoffload_test {
namespace {

using V2_0::Status;

V2_0::TranslationGroup group(uint32_t id, std::vector<uint32_t> contents) {
    V2_0::TranslationGroup g{};
    g.id = id;
    g.contents = contents;
    return g;
}

// Both begin calls are refused until the enable command has been sent, and a refused call must
// leave the controlling flag off.
TEST_F(ServiceTest, DisplayControlNeedsOffloadEnabledAndEndsOnlyWithEndDisplayControl) {
    EXPECT_EQ(service_->beginDisplayControl(), Status(1));
    EXPECT_EQ(service_->beginRendering(), Status(1));
    EXPECT_FALSE(impl::mDisplayOffloadControlling);

    EXPECT_EQ(send({2}), Status(0));  // LPD_ENABLE
    // beginRendering takes control by itself, with no beginDisplayControl before it, and
    // endRendering does not give it back.
    EXPECT_EQ(service_->beginRendering(), Status(0));
    EXPECT_TRUE(impl::mDisplayOffloadControlling);
    service_->endRendering();
    EXPECT_TRUE(impl::mDisplayOffloadControlling);
    service_->endDisplayControl();
    EXPECT_FALSE(impl::mDisplayOffloadControlling);
    // Ending control leaves offload enabled, so control can be taken again without a second enable
    // command.
    EXPECT_EQ(service_->beginDisplayControl(), Status(0));
}

TEST_F(ServiceTest, OnlyTheFirstResetZeroesTheDriverRecords) {
    // Non-zero values are planted so that the zeros below can only come from reset. That it counts
    // as the first reset relies on the fixture restoring the process-wide state before each test.
    impl::mComposerMeta.enabled = 7;
    impl::mSensorMeta.tick = 7;
    impl::mBrightnessMeta.count = 7;
    platform::log::Capture log;
    service_->reset();
    EXPECT_TRUE(logged(log.lines(), R"(\[DisplayOffload\.cpp:\d+\] reset > first reset all meta data)"));
    EXPECT_EQ(impl::mComposerMeta.enabled, 0u);
    EXPECT_EQ(impl::mSensorMeta.tick, 0u);
    EXPECT_EQ(impl::mBrightnessMeta.count, 0u);

    // From the second reset on, the driver records keep their values, while the registered
    // resources and the root id are still dropped.
    impl::mComposerMeta.enabled = 1;
    impl::mSensorMeta.tick = 5;
    impl::mBrightnessMeta.count = 3;
    service_->addPrimitive(V2_0::Primitive{});
    service_->setRootResourceId(4);
    service_->reset();
    EXPECT_EQ(impl::mComposerMeta.enabled, 1u);
    EXPECT_EQ(impl::mSensorMeta.tick, 5u);
    EXPECT_EQ(impl::mBrightnessMeta.count, 3u);
    EXPECT_TRUE(impl::mPrimitives.empty());
    EXPECT_EQ(impl::mRootResourceId, 0);
}

TEST_F(ServiceTest, ResourcesAreKeptInRegistrationOrderWithRepeatedIds) {
    EXPECT_EQ(service_->addTranslationGroup(group(3, {1})), Status(0));
    EXPECT_EQ(service_->addTranslationGroup(group(3, {2})), Status(0));
    platform::log::Capture log;
    // An empty group is answered with Status(0) but not stored: the log line is the one sign of
    // it, and the count below stays at two.
    EXPECT_EQ(service_->addTranslationGroup(group(0x10003, {})), Status(0));
    EXPECT_TRUE(logged(log.lines(), R"(.* addTranslationGroup > addTranslationGroup: id\(65539\), it empty layout)"));
    ASSERT_EQ(impl::mTranslationGroups.size(), 2u);
    // The second group with id 3 was appended and did not replace the first.
    EXPECT_EQ(impl::mTranslationGroups[1].contents[0], 2u);

    service_->addBitmapDrawable(makeDrawable(8, makeBitmap(1, 1, {0})));
    service_->addGlyphSpritesResource(V2_0::GlyphSpritesResource{});
    // The type lists grow in step with their resources, one entry for each one added.
    EXPECT_EQ(impl::mBitmapResourceTypes, std::vector<uint8_t>{0});
    EXPECT_EQ(impl::mGlyphResourceTypes, std::vector<uint8_t>{0});
    // The copy holds a handle of its own: the client's may go.
    EXPECT_NE(impl::mBitmapDrawables[0].bitmap.data.handle(), nullptr);

    V2_0::SpriteStringDrawable text{};
    text.id = 12;
    // A string without glyphs is stored, unlike a group without contents.
    service_->addSpriteStringDrawable(text);
    EXPECT_TRUE(logged(log.lines(),
                       R"(.* > addSpriteStringDrawable: id\(12\) visible\(0, 0\), color\(0, 0\), glyphIds\[0\]\(0, 0\), glyphSpritesResource\(0\))"));
    EXPECT_EQ(impl::mSpriteStringDrawables.size(), 1u);
}

TEST_F(ServiceTest, CallsTheServiceDoesNotActOnAnswerAsAgreed) {
    EXPECT_EQ(service_->fetchDisplayBrightnessValue(), 0);
    // NaN compares unequal even to itself, so this needs isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(static_cast<float>(service_->fetchDisplayBrightnessValueFloat())));
    EXPECT_EQ(service_->setBrightnessConfiguration(true, false, 5, {}, {1, 2}, {}), Status(2));
    EXPECT_EQ(service_->setBrightnessConfigurationFloat(true, false, 5, {}, {}, {}, {}), Status(2));
    EXPECT_EQ(service_->setHBMConfiguration(V2_0::HighBrightnessModeConfig{}), Status(2));
    // These two answer Status(0), as a call that was acted on would, so a client cannot tell the
    // difference.
    EXPECT_EQ(service_->setTimeZoneOffset(-60), Status(0));
    EXPECT_EQ(service_->addArcPath(V2_0::ArcPath{}), Status(0));

    int calls = 0;
    // The callbacks hold `calls` by reference and must run before the call returns, once each, for
    // the count of 2 below.
    service_->readFramebuffer([&](Status status, const V2_0::BitmapDrawable&) {
        ++calls;
        EXPECT_EQ(status, Status(4));
    });
    service_->evaluateBinding(3, [&](Status status, const auto& values) {
        ++calls;
        EXPECT_EQ(status, Status(4));
        EXPECT_EQ(values.size(), 0u);
    });
    EXPECT_EQ(calls, 2);
    // None of the calls above may reach the driver, the brightness ones included.
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());
}

}  // namespace
}  // namespace displayoffload_test
