// A service with an 8 x 8 screen and its background, with the face builders at hand.
#pragma once

#include "FaceBuilder.h"
#include "ServiceFixture.h"

namespace displayoffload_test {

class WatchFaceTest : public ServiceTest, public FaceBuilder {
protected:
    static constexpr uint32_t kBackgroundId = 1;
    static constexpr uint32_t kRoot = 0x10000;

    WatchFaceTest() : FaceBuilder(*service_) {}
    void SetUp() override {
        service_->setScreenConfiguration(8, 8);
        image(kBackgroundId, 8, 8);
    }

    // Enables offload and flushes; the layout record the driver was given.
    lpd_composer_meta flush() {
        EXPECT_EQ(send({2, 4}), V2_0::Status(0));
        return lastRecord<lpd_composer_meta>(root_.lpd(), 202);
    }
    lpd_sensor_meta sensors() { return lastRecord<lpd_sensor_meta>(root_.lpd(), 203); }
};

}  // namespace displayoffload_test
