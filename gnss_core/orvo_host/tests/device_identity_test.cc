// Sales code and product model from the system properties.

#include "util/device_identity.h"

#include <platform/properties.h>

#include <gtest/gtest.h>

#include <set>
#include <string.h>

namespace {

class DeviceIdentity : public ::testing::Test {
protected:
    void SetUp() override { platform::properties::reset(); }
    void TearDown() override { platform::properties::reset(); }
};

TEST_F(DeviceIdentity, SalesCodes) {
    EXPECT_EQ(getSalesCode(), 0);  // unset
    struct Case {
        const char* value;
        int code;
    };
    const Case cases[] = {{"ATT", 1}, {"TMB", 2}, {"SKC", 3}, {"VZW", 4}, {"att", 0}, {"ATTX", 0}, {"", 0}};
    for (const auto& c : cases) {
        platform::properties::set("ro.carrier.sales_code", c.value);
        EXPECT_EQ(getSalesCode(), c.code) << c.value;
    }
}

TEST_F(DeviceIdentity, ProductModels) {
    struct Case {
        const char* model;
        const char* device;
        int id;
    };
    const Case cases[] = {
        {"", "", 0},
        {"VRW-L46L", "", 2},          // the specific pattern before the one it contains
        {"VRW-L46", "", 1},
        {"XX VRW-S40L YY", "", 6},    // substring anywhere in the model text
        {"VRW-K99", "", 8},
        {"VRP-F41", "", 24},
        {"VRP-F45", "", 25},
        {"VRD-REF2", "", 32},
        {"KELDBOARD rev2", "vp2041", 16},
        {"ORRABOARD", "board2041x", 17},
        {"OTHERBOARD", "vp2041", 0},  // on the platform, but neither board
        {"KELDBOARD", "vp2042", 0},   // a board name off the platform
        {"VRW-L46", "vp2041", 1},     // model rows come first
        {"unknown", "unknown", 0},
    };
    for (const auto& c : cases) {
        platform::properties::set("ro.product.vendor.model", c.model);
        platform::properties::set("ro.product.vendor.device", c.device);
        EXPECT_EQ(getProductModel(), c.id) << c.model << " / " << c.device;
    }
}

TEST_F(DeviceIdentity, ModelTableIsWellFormed) {
    std::set<int> ids;
    for (int i = 0; i < kProductModelRowCount; i++) {
        const product_model_row_t& row = kProductModelRows[i];
        if (!row.model_substring) {
            ids.insert(row.id_a);
            ids.insert(row.id_b);
            continue;
        }
        ASSERT_GE(row.id, 1);
        ASSERT_LE(row.id, 32);
        ids.insert(row.id);
        // No row may be unreachable behind an earlier pattern that it contains.
        for (int j = 0; j < i; j++) {
            const char* earlier = kProductModelRows[j].model_substring;
            if (earlier) {
                EXPECT_EQ(strstr(row.model_substring, earlier), nullptr) << row.model_substring;
            }
        }
    }
    for (int id = 1; id <= 32; id++) EXPECT_TRUE(ids.count(id)) << id;
}

}  // namespace
