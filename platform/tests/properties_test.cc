/*
 * Tests the property store through both the platform functions and the Android system property
 * calls, with a fresh vendor root for each test.
 */
#include <gtest/gtest.h>
#include <platform/properties.h>
#include <platform/temp_folder.h>
#include <sys/system_properties.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class Properties : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok());
        // Drops values left by earlier tests; build.prop is written after this and still read, so
        // loading waits for a later access.
        platform::properties::reset();
    }
    void TearDown() override { platform::properties::reset(); }
    platform::TempVendorRoot root_{"props"};
};

TEST_F(Properties, SeededFromBuildPropWithCommentsAndBlanks) {
    // Blanks around the = and the \r are dropped, giving length 3 for ro.a, and only the first =
    // splits, so ro.b keeps "two=2".
    std::ofstream(root_ / "build.prop") << "# comment\n\nro.a = one\r\nro.b=two=2\nbroken line\n";
    char v[PROP_VALUE_MAX];
    EXPECT_EQ(__system_property_get("ro.a", v), 3);
    EXPECT_STREQ(v, "one");
    __system_property_get("ro.b", v);
    EXPECT_STREQ(v, "two=2");
    EXPECT_EQ(__system_property_get("broken line", v), 0);
    EXPECT_STREQ(v, "");
}

TEST_F(Properties, SetOverridesAndLongValuesAreTruncatedToTheDeviceLimit) {
    platform::properties::set("x", "1");
    char v[PROP_VALUE_MAX];
    __system_property_get("x", v);
    EXPECT_STREQ(v, "1");
    platform::properties::set("long", std::string(200, 'a'));
    // The platform setter shortens 200 characters to fit, whereas __system_property_set refuses a
    // value that leaves no room for the terminator.
    EXPECT_EQ(__system_property_get("long", v), PROP_VALUE_MAX - 1);
    EXPECT_EQ(__system_property_set("y", std::string(PROP_VALUE_MAX, 'b').c_str()), -1);
    EXPECT_EQ(__system_property_set("y", "ok"), 0);
    EXPECT_EQ(platform::properties::get("y"), "ok");
    EXPECT_EQ(platform::properties::get("missing", "dflt"), "dflt");
}

}  // namespace
