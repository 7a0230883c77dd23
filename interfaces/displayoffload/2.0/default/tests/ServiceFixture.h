// A service object over fresh process state and a fresh simulated driver.
#pragma once

#include <gtest/gtest.h>

#include "DisplayOffload.h"
#include "ServiceState.h"
#include "TestSupport.h"

namespace displayoffload_test {

namespace impl = ::vendor::tiskra_brennimar::displayoffload::implementation;

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() { impl::resetServiceState(); }
    ~ServiceTest() override { impl::resetServiceState(); }

    V2_0::Status send(std::initializer_list<uint8_t> bytes) {
        return service_->sendCustomCommand(::android::hardware::hidl_vec<uint8_t>(bytes));
    }
    // Enables offload and takes control of the display, as a client does before it offloads.
    void takeControl() {
        ASSERT_EQ(send({2}), V2_0::Status(0));
        ASSERT_EQ(service_->beginDisplayControl(), V2_0::Status(0));
        root_.lpd().reset();
    }

    VendorRoot root_;
    ::android::sp<impl::DisplayOffload> service_ = new impl::DisplayOffload;
};

}  // namespace displayoffload_test
