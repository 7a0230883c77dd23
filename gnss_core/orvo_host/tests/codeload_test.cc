// Code load: the container walk over info records, the load list with the chip configuration
// block, and the chip-family loader against the simulated chip driver.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_chip.h>

#include "lal/lal_codeload.h"
#include "lal/lal_config.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/codeload_test_support.h"
#include "tests/gnss_test_support.h"
#include "util/config_mgr.h"

namespace {

namespace sim = platform::gnss;

using gnss_test::info_record;

std::string image(size_t size, char fill) { return std::string(size, fill); }

class Codeload : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
        lal_get_host_config()->device_cfg.rf_chip_id = 0x55200001;
        snprintf(lal_get_host_config()->device_cfg.chip_type, LAL_CHIP_TYPE_TEXT_SIZE, "T021");
    }
    void TearDown() override {
        lal_codeload_shutdown();
        gnss_test::reset_gnss_state();
    }
    bool logged(const std::string& text) const {
        auto t = router_.log_texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Writes `content` at a device path and opens its host file.
    FILE* container(const std::string& content) {
        root_.write("/vendor/firmware/container.bin", content);
        return fopen(root_.host("/vendor/firmware/container.bin").c_str(), "rb");
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
};

TEST_F(Codeload, ContainerWalkTakesTheImageWhoseChipAndRficMatch) {
    const std::string prefix = "program bytes";
    struct Case {
        const char* name;
        std::string content;
        bool found;
        uint32_t size;
        int32_t offset;
    };
    const std::string a = image(100, 'a'), b = image(60, 'b');
    const Case cases[] = {
        // The later image has another RFIC id: the walk goes on to the earlier one.
        {"rfic mismatch skipped", prefix + a + info_record("T021-100-10-55200001") + b + info_record("T021-60-4-55250001"), true,
         100, -(42 + 60 + 42 + 100)},
        {"last image matches", prefix + b + info_record("T021-60-4-55200001"), true, 60, -(42 + 60)},
        {"other chips only", prefix + a + info_record("T017-100-10-55200001"), false, 0, 0},
        {"no tokens", prefix + a + info_record("--------"), false, 0, 0},
        {"size beyond the file", prefix + info_record("T021-999999-10-55200001"), false, 0, 0},
        {"size 0 never matches", prefix + a + info_record("T021-0-10-55200001"), false, 0, 0},
        {"shorter than a record", "T021-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        FILE* f = container(c.content);
        ASSERT_NE(f, nullptr);
        codeload_patch_info_t info;
        EXPECT_EQ(read_embedded_patchinfo(f, "T021", &info), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(info.size, c.size) << c.name;
            EXPECT_EQ(info.offset, c.offset) << c.name;
        }
        fclose(f);
    }
    EXPECT_TRUE(logged("RFIC ID in bin: 55250001  Desired RFIC ID: 55200001"));

    // The item a container gives reads back exactly its image.
    container(prefix + a + info_record("T021-100-10-55200001") + b + info_record("T021-60-4-55250001"));
    codeload_patch_t item = {};
    ASSERT_TRUE(get_gpsd_patch("/vendor/firmware/container.bin", &item));
    EXPECT_EQ(item.kind, static_cast<uint32_t>(CODELOAD_KIND_EMBEDDED));
    EXPECT_EQ(item.chipcfg_offset, 0x10u);
    codeload_image_t bytes;
    ASSERT_TRUE(get_zelmar_patch(&item, &bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), bytes.size), a);
    free(bytes.data);
    free(item.path);
}

TEST_F(Codeload, ChipConfigurationBlockGoesLastAtItsAddress) {
    root_.write("/vendor/firmware/patch.bin", image(300, 'p'));
    struct Case {
        int port_type;
        uint32_t configured;
        uint32_t address;  // 0: no block item
        bool warned;
    };
    const Case cases[] = {
        {LAL_PORT_SHMIPC, 0x200004, 0x4, false}, {LAL_PORT_ZELSLIM, 0x200004, 0x4, false},
        {LAL_PORT_SHMIPC, 0x1004, 0x1004, true}, {LAL_PORT_SPI, 0x200004, 0x200004, false},
        {LAL_PORT_SHMIPC, 0, 0, true},
    };
    lal_chipcfg_t block = {};
    pLALchipcfg = &block;
    for (const Case& c : cases) {
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.data_port.type = c.port_type;
        dev.gnss_device_locations_chipcfg = c.configured;
        dev.num_patches = 1;
        dev.patches[0] = {0x1000, "/vendor/firmware/patch.bin"};
        lal_codeload_init();
        lal_codeload_load(true, true);
        ASSERT_EQ(codeload_patch_count(), c.address ? 2 : 1) << c.configured;
        EXPECT_EQ(codeload_patch_at(0)->size, 300u);
        EXPECT_EQ(codeload_patch_at(0)->address, 0x1000u);
        if (c.address) {
            EXPECT_EQ(codeload_patch_at(1)->address, c.address);
            EXPECT_EQ(codeload_patch_at(1)->size, static_cast<uint32_t>(LAL_CHIPCFG_SIZE));
        }
        lal_codeload_shutdown();
    }
    EXPECT_TRUE(logged("chipcfg_addr expected at base 200000, but is @ 1004 (so leaving it alone)"));
    // A restart (neither factory reset nor first load) marks the block.
    lal_codeload_init();
    lal_codeload_load(false, false);
    EXPECT_EQ(block.restart_flag, 1);
    // A missing patch file stops the list before the block.
    lal_codeload_shutdown();
    lal_get_host_config()->device_cfg.patches[0] = {0x1000, "/vendor/firmware/none.bin"};
    lal_codeload_init();
    lal_codeload_load(true, true);
    EXPECT_EQ(codeload_patch_count(), 0);
    EXPECT_TRUE(logged("Invalid patch: /vendor/firmware/none.bin"));
    pLALchipcfg = nullptr;
}

// The chip family on the simulated chip driver.
class ZelmarLoad : public Codeload {
protected:
    void SetUp() override {
        Codeload::SetUp();
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.type = 13;  // DDR base 0x60000000, any ROM id
        dev.data_port.type = LAL_PORT_SHMIPC;
        dev.data_port.port.shmipc.device = "/dev/gnss_zeldrv";
        dev.gnss_device_locations_chipcfg = 0x200004;
        root_.write("/vendor/firmware/p1.bin", image(0x1000, '1'));
        root_.write("/vendor/firmware/p2.bin", image(0x20, '2'));
        dev.num_patches = 2;
        dev.patches[0] = {0x0, "/vendor/firmware/p1.bin"};
        dev.patches[1] = {0x800, "/vendor/firmware/p2.bin"};
        block_.structureSize = LAL_CHIPCFG_SIZE;
        pLALchipcfg = &block_;
        ASSERT_TRUE(lal_open_device_port());
        driver_.clear_ioctls();
    }
    void TearDown() override {
        lal_device_disconnect();
        pLALchipcfg = nullptr;
        for (const char* key : {"cl_options", "use_data_patch"}) config_replace_db(key, nullptr, 0);
        Codeload::TearDown();
    }
    bool load() {
        lal_codeload_init();
        const bool ok = zelmar_codeload(true, true);
        return ok;
    }
    std::vector<unsigned long> load_ioctls() const {
        std::vector<unsigned long> out;
        for (unsigned long r : driver_.ioctls())
            if (r == ZELDRV_IOCTL_LOAD_FIRMWARE || r == ZELDRV_IOCTL_LOAD_DATA) out.push_back(r);
        return out;
    }

    sim::SimChipDriver driver_;
    lal_chipcfg_t block_ = {};
};

TEST_F(ZelmarLoad, LoadOptionsChooseTheIoctlsAndRunStartsAtTheDdrEntry) {
    struct Case {
        const char* cl_options;
        const char* use_data_patch;
        std::vector<unsigned long> loads;
    };
    const unsigned long fw = ZELDRV_IOCTL_LOAD_FIRMWARE, data = ZELDRV_IOCTL_LOAD_DATA;
    const Case cases[] = {
        {"0", "0", {fw, fw, fw}},
        {"0", "2", {fw, data, fw}},
        {"2", "0", {fw}},  // one flat image of the first item's size
    };
    for (const Case& c : cases) {
        config_replace_db("cl_options", c.cl_options, 0);
        config_replace_db("use_data_patch", c.use_data_patch, 0);
        driver_.clear_ioctls();
        driver_.memory().clear();
        ASSERT_TRUE(load()) << c.cl_options << "/" << c.use_data_patch;
        EXPECT_EQ(load_ioctls(), c.loads) << c.cl_options << "/" << c.use_data_patch;
        // Either way the second patch lands at 0x800 and the block at 0x4, over the first.
        EXPECT_EQ(driver_.memory().read(0x800, 0x20), std::vector<uint8_t>(0x20, '2'));
        EXPECT_EQ(driver_.memory().word(0x4), static_cast<uint32_t>(LAL_CHIPCFG_SIZE));
        EXPECT_EQ(driver_.memory().read(0x364, 4), std::vector<uint8_t>(4, '1'));
        const auto blcs = driver_.blcs();
        ASSERT_FALSE(blcs.empty());
        EXPECT_EQ(blcs.back().command, 2);
        EXPECT_EQ(blcs.back().value1, 0x60000001u);
        lal_codeload_shutdown();
    }
    EXPECT_TRUE(logged("CL_OPTIONS 2 ! Building FLAT IMAGE 32 bytes copied @offset 2048"));
}

TEST_F(ZelmarLoad, FlatImageRefusesAnItemOutsideTheFirst) {
    lal_get_host_config()->device_cfg.patches[1] = {0xFF0, "/vendor/firmware/p2.bin"};  // 0xFF0 + 0x20 > 0x1000
    config_replace_db("cl_options", "2", 0);
    driver_.clear_ioctls();
    EXPECT_FALSE(load());
    EXPECT_TRUE(load_ioctls().empty());
}

TEST_F(ZelmarLoad, ARunningChipIsNotLoadedAgain) {
    driver_.set_blc_handler([](sim::ChipBlcRecord* blc) {
        if (blc->command == 5 && blc->value1 == 0x40043004) blc->result = 0x60000001;
        return 0;
    });
    EXPECT_TRUE(zelmar_codeload(false, false));
    EXPECT_TRUE(load_ioctls().empty());
    EXPECT_TRUE(logged("Zelmar Skipping Code Load"));
}

TEST_F(ZelmarLoad, AFailedBootCommandOrVersionFailsTheLoad) {
    driver_.set_blc_handler([](sim::ChipBlcRecord* blc) {
        blc->result = blc->command == 2 ? 7 : 0;
        return 0;
    });
    EXPECT_FALSE(load());
    EXPECT_TRUE(logged("Zelmar startup failed BCMD ret : 0x7"));
    lal_codeload_shutdown();
    driver_.script_ioctl(ZELDRV_IOCTL_SEND_BLC, -EIO);  // the ROM id read
    EXPECT_FALSE(load());
    EXPECT_TRUE(logged("Zelmar version check failed"));
}

}  // namespace
