// Shared set-up of the host configuration, chip type and chip configuration tests: a private
// $VENDOR_ROOT, fresh properties, logger and database, and the configuration file written
// and read the way the HAL open reads it.
#pragma once

#include "config/lal_config.h"
#include "tests/gnss_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"

#include <platform/properties.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gnss_test {

constexpr char kGpsCfg[] = "/vendor/etc/gnss/gps.cfg";

class HostConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::properties::reset();
        reset_gnss_state();
        initialize_lal_logger();
    }
    void TearDown() override {
        reset_gnss_state();
        platform::properties::reset();
    }

    // Writes the configuration file and reads it into the host configuration.
    lal_host_config_t* read(const std::string& text) {
        root_.write(kGpsCfg, text);
        EXPECT_EQ(read_config(kGpsCfg), 1);
        return lal_get_host_config();
    }

    bool logged(const std::string& text) const {
        const auto texts = router_.log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    VendorRoot root_;
    RouterRecorder router_;
};

inline std::string str(const char* s) { return s ? s : "(null)"; }

}  // namespace gnss_test
