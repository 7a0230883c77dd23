// Code load: the container walk over info records, the load list with the chip configuration
// block, and the chip-family loader against the simulated chip driver.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_modem.h>

#include "codeload/lal_codeload.h"
#include "config/lal_config.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/codeload_test_support.h"
#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/time_util.h"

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
        lal_device_disconnect();
        lal_codeload_shutdown();
        pLALchipcfg = nullptr;
        for (const char* key : {"cl_options", "use_data_patch"}) config_replace_db(key, nullptr, 0);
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

    // A chip of the family (device type 13: DDR base 0x60000000, any ROM id) with two patch
    // files, 0x1000 bytes at 0 and 0x20 at 0x800, and its configuration block at 0x200004.
    void configure_chip_family() {
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.type = 13;
        lal_Get_Device_Opstate()->chip_type = 13;  // as the interceptors' start-up sets it
        dev.gnss_device_locations_chipcfg = 0x200004;
        root_.write("/vendor/firmware/p1.bin", image(0x1000, '1'));
        root_.write("/vendor/firmware/p2.bin", image(0x20, '2'));
        dev.num_patches = 2;
        dev.patches[0] = {0x0, "/vendor/firmware/p1.bin"};
        dev.patches[1] = {0x800, "/vendor/firmware/p2.bin"};
        block_.structureSize = LAL_CHIPCFG_SIZE;
        pLALchipcfg = &block_;
    }
    bool load() {
        lal_codeload_init();
        return zelmar_codeload(true, true);
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
    lal_chipcfg_t block_ = {};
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
        configure_chip_family();
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.data_port.type = LAL_PORT_SHMIPC;
        dev.data_port.port.shmipc.device = "/dev/gnss_zeldrv";
        ASSERT_TRUE(lal_open_device_port());
        driver_.clear_ioctls();
    }
    std::vector<unsigned long> load_ioctls() const {
        std::vector<unsigned long> out;
        for (unsigned long r : driver_.ioctls())
            if (r == ZELDRV_IOCTL_LOAD_FIRMWARE || r == ZELDRV_IOCTL_LOAD_DATA) out.push_back(r);
        return out;
    }

    sim::SimChipDriver driver_;
};

// What each chip of the family asks of the driver, by load options: the boot-count read of a
// first load, reset, the version check, the loads, and the command that starts the firmware.
TEST_F(ZelmarLoad, DriverSequenceByChipAndLoadOptions) {
    constexpr unsigned long C = ZELDRV_IOCTL_BOOT_COUNT, A = ZELDRV_IOCTL_ASSERT_RESET, R = ZELDRV_IOCTL_RELEASE_RESET,
                            B = ZELDRV_IOCTL_SEND_BLC, F = ZELDRV_IOCTL_LOAD_FIRMWARE, D = ZELDRV_IOCTL_LOAD_DATA,
                            RR = ZELDRV_IOCTL_RESET_RELEASE, I = ZELDRV_IOCTL_I2C_SETUP, P = ZELDRV_IOCTL_I2C_POWER;
    struct Blc {
        uint16_t command, flags;
        uint32_t value1, value2;
        bool operator==(const Blc& o) const {
            return command == o.command && flags == o.flags && value1 == o.value1 && value2 == o.value2;
        }
    };
    const Blc rom = {0x21, 0, 0, 0}, hw = {0x22, 0, 0, 0}, run = {2, 0, 0x60000001, 0};
    struct Case {
        const char* name;
        int type;
        const char* cl_options;
        const char* use_data_patch;
        uint32_t rom_id;       // what the boot loader reports
        uint8_t i2c_speed;     // the block's sensor I2C speed
        bool loaded;
        std::vector<unsigned long> ioctls;
        std::vector<Blc> blcs;
        const char* log;         // a line the case must leave, or null
        uint32_t first_address = 0;  // where the first patch loads
    };
    const Case cases[] = {
        {"L series, one load per item", 13, "0", "0", 0, 0, true, {C, A, B, B, F, F, F, B}, {rom, hw, run}, nullptr},
        {"second item as data", 13, "0", "2", 0, 0, true, {C, A, B, B, F, D, F, B}, {rom, hw, run}, nullptr},
        {"one flat image", 13, "2", "0", 0, 0, true, {C, A, B, B, F, B}, {rom, hw, run},
         "CL_OPTIONS 2 ! Building FLAT IMAGE 32 bytes copied @offset 2048"},
        {"items and a CRC check the driver cannot do", 13, "1", "0", 0, 0, false, {C, A, B, B, F, F, F}, {rom, hw},
         "Unknown PCIE port type 2"},
        {"reset released explicitly", 21, "0", "0", 20210319, 0, true, {C, A, R, B, B, F, F, F, B}, {rom, hw, run},
         "Zelmar ROM-SW version: 20210319"},
        {"RUN at the first patch's address plus the DDR base", 20, "0", "0", 20200925, 0, true,
         {C, A, R, B, B, F, F, F, B}, {rom, hw, {2, 0, 0x70000101, 0}}, nullptr, 0x100},
        {"awake command first", 12, "0", "0", 0, 0, true, {C, B, A, B, B, F, F, F, B}, {{0x101, 0, 1, 0}, rom, hw, run},
         nullptr},
        {"the second of two ROM ids", 14, "0", "0", 20190315, 0, true, {C, A, B, B, F, F, F, B}, {rom, hw, run},
         "Zelmar HW version: C0DE000E"},
        {"ROM id mismatch", 14, "0", "0", 20190316, 0, false, {C, A, B, B}, {rom, hw},
         "Configured Zelmar device:'14' and ROM-SW-ID:'20190316' mismatch!"},
        {"J/K series: the boot loader loads", 8, "0", "0", 20160520, 1, true, {C, A, B, B, F, F, F, B, I, P},
         {rom, hw, {1, 4, 0x50000000, 0x1000}}, "Sending codeload command"},
        {"early revision: one image, then reset release", 10, "0", "0", 0, 0, true, {C, A, A, F, RR}, {},
         "xport_zeldrv_reset_release"},
    };
    for (const Case& c : cases) {
        lal_get_host_config()->device_cfg.type = c.type;
        lal_get_host_config()->device_cfg.patches[0].address = c.first_address;
        lal_Get_Device_Opstate()->chip_type = static_cast<uint8_t>(c.type);
        config_replace_db("cl_options", c.cl_options, 0);
        config_replace_db("use_data_patch", c.use_data_patch, 0);
        block_.misc_sensor_i2cSpeed = c.i2c_speed;
        driver_.set_blc_handler([&](sim::ChipBlcRecord* blc) {
            blc->result = blc->command == 0x21 ? c.rom_id : blc->command == 0x22 ? 0xC0DE0000u + c.type : 0;
            return 0;
        });
        driver_.clear_ioctls();
        driver_.memory().clear();
        const size_t blcs_before = driver_.blcs().size();
        EXPECT_EQ(load(), c.loaded) << c.name;
        lal_codeload_shutdown();
        EXPECT_EQ(driver_.ioctls(), c.ioctls) << c.name;
        std::vector<Blc> blcs;
        const auto all = driver_.blcs();
        for (size_t i = blcs_before; i < all.size(); i++)
            blcs.push_back({all[i].command, all[i].flags, all[i].value1, all[i].value2});
        EXPECT_TRUE(blcs == c.blcs) << c.name;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.name;
        }
        if (!c.loaded) continue;
        // Items go to their addresses: the second patch at 0x800, the block at 0x4 over the first.
        EXPECT_EQ(driver_.memory().read(0x800, 0x20), std::vector<uint8_t>(0x20, '2')) << c.name;
        EXPECT_EQ(driver_.memory().word(0x4), static_cast<uint32_t>(LAL_CHIPCFG_SIZE)) << c.name;
        EXPECT_EQ(driver_.memory().read(0x364, 4), std::vector<uint8_t>(4, '1')) << c.name;
    }
    // The last version check (the J/K chip's) left its ids in the device op-state.
    EXPECT_EQ(lal_Get_Device_Opstate()->rom_sw_id, 20160520u);
    EXPECT_EQ(lal_Get_Device_Opstate()->hardware_id, 0xC0DE0008u);
}

TEST_F(ZelmarLoad, FlatImageRefusesAnItemOutsideTheFirst) {
    lal_get_host_config()->device_cfg.patches[1] = {0xFF0, "/vendor/firmware/p2.bin"};  // 0xFF0 + 0x20 > 0x1000
    config_replace_db("cl_options", "2", 0);
    driver_.clear_ioctls();
    EXPECT_FALSE(load());
    EXPECT_TRUE(load_ioctls().empty());
}

// A chip whose execution register already holds the entry is declared operational; the OSP
// message 131/2 (one byte, 0) tells the users that nothing was loaded.
TEST_F(ZelmarLoad, ARunningChipIsNotLoadedAgain) {
    // In a child: the router and the state request stay there.
    const auto r = gnss_test::run_isolated([&] {
        lal_router_init();
        driver_.set_blc_handler([](sim::ChipBlcRecord* blc) {
            if (blc->command == 5 && blc->value1 == 0x40043004) blc->result = 0x60000001;
            return 0;
        });
        EXPECT_TRUE(zelmar_codeload(false, false));
        EXPECT_EQ(driver_.ioctls(), std::vector<unsigned long>{ZELDRV_IOCTL_SEND_BLC});  // no reset, no load
        EXPECT_TRUE(logged("Zelmar Skipping Code Load"));
        EXPECT_EQ(lal_state_pending(), LAL_STATE_OPERATIONAL);
        void* queued = nullptr;
        ASSERT_EQ(threaded_list_pop(&lal_router_detail::router().tx, &queued, nullptr), 1);
        auto* msg = static_cast<lal_tx_msg_t*>(queued);
        gnss_test::Unwrapped frame;
        ASSERT_TRUE(gnss_test::unwrap_frame(std::vector<uint8_t>(msg->frame, msg->frame + msg->length), &frame));
        EXPECT_EQ(frame.proto, static_cast<unsigned>(KAXO_PARSER_OSP));
        EXPECT_EQ(frame.msgid, 2 << 8 | 131);
        EXPECT_EQ(frame.payload, std::vector<uint8_t>{0});
        lal_router_detail::free_tx_item(msg);
    });
    EXPECT_EQ(r.status, 0);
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

// The boot commands the modem link carried (SIT message 9), in order.
struct BootCommand {
    uint16_t flags, command;
    uint32_t value1, value2;
};
std::vector<BootCommand> boot_commands(const sim::SimModem& modem) {
    const auto u16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    const auto u32 = [&](const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; };
    std::vector<BootCommand> out;
    for (const auto& r : modem.requests())
        if (r.size() == 14 && r[0] == 9) out.push_back({u16(&r[2]), u16(&r[4]), u32(&r[6]), u32(&r[10])});
    return out;
}

// The chip family behind the modem link (slim SPI and CHPP): the items go through the IPC
// node's window into CP memory, cl_options 1 asks the chip for the flat image's CRC, and a
// boot command starts the firmware; a CP that never answers that command fails the load.
TEST_F(Codeload, ModemLinkLoadsChecksTheFlatImageAndRuns) {
    for (const int port_type : {LAL_PORT_ZELSLIM, LAL_PORT_CHPP}) {
        const auto r = gnss_test::run_isolated([&] {
            sim::SimModem modem;
            sim::SimSpiDevice spi("/dev/gnss_link_spi");
            configure_chip_family();
            lal_port_config_t& port = lal_get_host_config()->device_cfg.data_port;
            port.type = port_type;
            if (port_type == LAL_PORT_CHPP) {
                port.port.chpp.pcie_device = "/dev/gnss_ipc";
                port.port.chpp.spi_device = "/dev/gnss_link_spi";
                port.port.chpp.shmipc_device = "/dev/gnss_shmipc";
            } else {
                port.port.zelslim = {"/dev/gnss_ipc", "/dev/gnss_link_spi", "/dev/gnss_shmipc"};
            }
            ASSERT_TRUE(lal_open_device_port());
            for (const char* options : {"0", "1"}) {
                config_replace_db("cl_options", options, 0);
                const size_t before = boot_commands(modem).size();
                ASSERT_TRUE(load()) << options;
                lal_codeload_shutdown();
                EXPECT_EQ(modem.cp_memory(0x800, 0x20), std::vector<uint8_t>(0x20, '2'));
                EXPECT_EQ(modem.cp_memory(0x4, 4), (std::vector<uint8_t>{0x60, 0x03, 0, 0}));  // the block's size
                EXPECT_EQ(modem.cp_memory(0x364, 4), std::vector<uint8_t>(4, '1'));
                const auto sent = boot_commands(modem);
                ASSERT_EQ(sent.size(), before + (options[0] == '1' ? 2 : 1)) << options;
                if (options[0] == '1') {  // the CRC of the flat image, a diagnostic only
                    EXPECT_EQ(sent[before].command, 3);
                    EXPECT_EQ(sent[before].value1, 0x60000000u);
                    EXPECT_EQ(sent[before].value2, 0x1000u);
                }
                EXPECT_EQ(sent.back().command, 2);
                EXPECT_EQ(sent.back().flags, 32);
                EXPECT_EQ(sent.back().value1, 0x60000001u);
            }
            EXPECT_TRUE(logged("CL_OPTIONS 1 ! Building FLAT IMAGE 32 bytes copied @offset 2048"));

            config_replace_db("cl_options", "2", 0);
            modem.script_reply({{5, 0, 0}});  // the flat image loads
            modem.script_reply({});           // the RUN command gets no answer
            lal_codeload_init();
            EXPECT_FALSE(zelmar_codeload(true, false));  // not a first load: no boot-count request first
            EXPECT_TRUE(logged("Zelmar startup failed BCMD ret : 0xFFFFFFFF"));
            lal_codeload_shutdown();
            lal_device_disconnect();
        });
        EXPECT_EQ(r.status, 0) << port_type;
    }
}

// The device errors the router reports to its interceptors, in order.
std::mutex g_errors_mutex;
std::vector<std::string> g_device_errors;
void note_device_error(const char* text) {
    std::lock_guard<std::mutex> lock(g_errors_mutex);
    g_device_errors.emplace_back(text);
}
lal_chip_interceptor_t g_error_watch = {"device_error_watch", nullptr, nullptr, note_device_error};

// The state machine around the chip-family load: failures up to `zelmar_reset_limit` are
// retried after 1000 ms, later ones after `zelmar_reset_period_sec`; a load that stays
// OPERATIONAL for the 1500 ms verify time sets the count back to 0.
TEST_F(ZelmarLoad, RepeatedFailuresStretchTheRetryAndTheVerifyTimerClearsTheCount) {
    const auto r = gnss_test::run_isolated([&] {
        lal_device_disconnect();  // the state machine opens the device itself
        config_replace_db("zelmar_reset_limit", "2", 0);
        // A period far from the 1000 ms retry: a loaded machine stretches both, and each is
        // told apart by its lower bound.
        config_replace_db("zelmar_reset_period_sec", "6", 0);
        std::mutex mutex;
        std::vector<int64_t> runs;  // when each RUN command came
        driver_.set_blc_handler([&](sim::ChipBlcRecord* blc) {
            blc->result = 0;
            if (blc->command != 2) return 0;
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(getSystemActiveTimeMS());
            blc->result = runs.size() <= 2 ? 7 : 0;  // the first two starts fail
            return 0;
        });
        lal_router_init();
        lal_router_add_chip_interceptor(&g_error_watch);
        ASSERT_TRUE(LAL_Start(false));
        LAL_StartCompleted();
        ASSERT_TRUE(gnss_test::eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }, 30000));
        // The verify timer starts as the state is entered, a moment after it reads OPERATIONAL.
        EXPECT_TRUE(gnss_test::eventually([] { return lal_state_verify_timer() >= 0; }));
        EXPECT_EQ(lal_state_reset_count(), 3);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_EQ(runs.size(), 3u);
            printf("retries after %lld and %lld ms\n", static_cast<long long>(runs[1] - runs[0]),
                   static_cast<long long>(runs[2] - runs[1]));
            EXPECT_GE(runs[1] - runs[0], 950);  // below the limit: the 1000 ms retry
            EXPECT_LT(runs[1] - runs[0], 5900);
            EXPECT_GE(runs[2] - runs[1], 5950);  // at the limit: the reset period
        }
        {
            std::lock_guard<std::mutex> lock(g_errors_mutex);
            EXPECT_EQ(g_device_errors, std::vector<std::string>(2, "Codeload failed"));
        }
        ASSERT_TRUE(gnss_test::eventually([] { return lal_state_reset_count() == 0; }, 20000));
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_GE(getSystemActiveTimeMS() - runs.back(), 1500);  // not before the verify time
        }
        EXPECT_EQ(lal_state_verify_timer(), -1);
        EXPECT_EQ(lal_state_current(), LAL_STATE_OPERATIONAL);
    });
    EXPECT_EQ(r.status, 0);
}

// The default container is the running program. The test appends two T019 images to a copy
// of this test program, the later one for another RFIC, and runs this same test in the copy,
// where a patch without a file name loads the matching image at 0x100000.
constexpr char kProgramCopyEnv[] = "GNSS_CODELOAD_PROGRAM_COPY";

TEST_F(ZelmarLoad, PatchWithoutFileNameLoadsTheProgramsImageForTheChipAt0x100000) {
    const std::string matching = image(0x300, 'm'), other = image(0x200, 'o');
    if (!getenv(kProgramCopyEnv)) {
        root_.mkdirs("/bin");
        const std::string copy = root_.host("/bin/program_copy");
        std::error_code error;
        ASSERT_TRUE(std::filesystem::copy_file("/proc/self/exe", copy, error)) << error.message();
        {
            std::ofstream out(copy, std::ios::binary | std::ios::app);
            out << matching << info_record("T019-768-4-55200001") << other << info_record("T019-512-4-55250001");
            ASSERT_TRUE(out.good());
        }
        const std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv(kProgramCopyEnv, "1", 1);
            execl(copy.c_str(), copy.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return;
    }
    // In the copy.
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    snprintf(dev.chip_type, LAL_CHIP_TYPE_TEXT_SIZE, "T019");
    dev.num_patches = 1;
    dev.patches[0] = {0, nullptr};
    lal_codeload_init();
    lal_codeload_load(true, true);
    ASSERT_EQ(codeload_patch_count(), 2);  // the image, then the configuration block
    const codeload_patch_t* item = codeload_patch_at(0);
    EXPECT_EQ(item->kind, static_cast<uint32_t>(CODELOAD_KIND_EMBEDDED));
    EXPECT_EQ(item->address, 0x100000u);
    EXPECT_EQ(item->size, 0x300u);
    ASSERT_TRUE(zelmar_cl_send_patch(false, item, XPORT_GetXPortConnection(lal_get_device_xport())));
    EXPECT_EQ(driver_.memory().read(0x100000, 0x300), std::vector<uint8_t>(matching.begin(), matching.end()));
    EXPECT_TRUE(driver_.memory().read(0x100300, 4) == std::vector<uint8_t>(4, 0));
    EXPECT_TRUE(logged("RFIC ID in bin: 55250001  Desired RFIC ID: 55200001"));
}

}  // namespace
