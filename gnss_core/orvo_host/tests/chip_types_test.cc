// Chip types: derivation from the platform and the configuration, the SoC revision file,
// RFIC ids, per-type traits and the platform defaults of chip configuration fields.

#include "config/lal_chip_types.h"
#include "tests/lal_config_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

namespace {

using gnss_test::str;

// Adds control of the revision file to the configuration fixture. The platform properties are set
// by the tests themselves, before they call the code that depends on them.
class ChipTypes : public gnss_test::HostConfigFixture {
protected:
    void set_evt(const std::optional<std::string>& line) {
        // The old file is removed first, so an empty optional stands for a missing file and an
        // empty string for a file without content.
        std::remove(root_.host(LAL_EVT_VER_FILE).c_str());
        if (line) root_.write(LAL_EVT_VER_FILE, *line);
    }
};

TEST_F(ChipTypes, DeviceTypeFromPlatformAndConfiguration) {
    struct Case {
        const char* what;
        const char* hardware;
        const char* product;
        std::optional<std::string> evt;
        std::string cfg;
        int type;
        const char* text;
        // The RFIC id expected after configuration and type default have been combined; 0 where
        // the type has no default.
        uint32_t rfic;
    };
    // The platform name is matched inside a longer string, as in abc_vlx3112_x. The EVT0.1 row
    // shows that this text is a revision of its own: it selects T023, while EVT1.0 selects T018. A
    // type that cannot be determined keeps the number 0, and the text Txxx shows that nothing was
    // derived.
    const Case cases[] = {
        {"configured text over a derived T010", "vlx3110", "", {}, "gnss_device_type=t021\n", 21, "t021", 0x55200001},
        {"eight characters are cut to seven and match nothing", "vlx3110", "", {}, "gnss_device_type=T0210000\n", 0,
         "T021000", 0},
        {"derived T010", "abc_vlx3112_x", "", {}, "", 10, "T010", 0},
        {"EVT0.1 part is T023", "vlx4218", "", "EVT0.1\n", "", 23, "T023", 0},
        {"EVT1.0 part is T018", "vlx4218", "", "EVT1.0\n", "", 18, "T018", 0},
        {"product marker in any case", "vlx4420", "gnss_ORBIT_x", "EVT1\n", "", 24, "T024", 0x55200001},
        {"revision 0", "vlx4420", "other", "EVT0\n", "", 20, "T020", 0x55200001},
        {"no revision file is revision 0", "vlx4420", "", {}, "", 20, "T020", 0x55200001},
        {"revision 1", "vlx4420", "", "EVT1.0\n", "", 21, "T021", 0x55200001},
        {"unknown revision keeps Txxx", "vlx4420", "", "EVT2\n", "", 0, "Txxx", 0},
        {"unknown platform", "unknown", "", {}, "", 0, "Txxx", 0},
        {"RFIC id 0 takes the type's default", "vlx5226", "", {}, "gnss_rfic_chip_id=0\n", 26, "T026", 0x55250001},
        {"RFIC id is hexadecimal", "vlx3110", "", {}, "gnss_rfic_chip_id=1A2B\n", 10, "T010", 0x1A2B},
        {"T028 default RFIC", "vlx6128", "", {}, "", 28, "T028", 0x55400001},
    };
    for (const auto& c : cases) {
        // All three inputs are set again in each round, because properties and files would
        // otherwise carry over from the row before.
        platform::properties::set("ro.hardware", c.hardware);
        platform::properties::set("ro.product.name", c.product);
        set_evt(c.evt);
        // The extra option comes after the row's own text, so each row also checks that reading
        // goes on past the chip type or RFIC line.
        const lal_host_config_t* cfg = read(c.cfg + "gnss_start_options=6\n");
        EXPECT_EQ(cfg->device_cfg.type, c.type) << c.what;
        EXPECT_STREQ(cfg->device_cfg.chip_type, c.text) << c.what;
        EXPECT_EQ(cfg->device_cfg.rf_chip_id, c.rfic) << c.what;
        EXPECT_EQ(cfg->device_cfg.gnss_start_options, 6) << c.what;
    }
    // The log gathers lines over all rows, so it is enough that one of them produced each message.
    EXPECT_TRUE(logged("Overriding chip type (T010) with value from CFG (t021)"));
    EXPECT_TRUE(logged("Using derived device information"));
}

TEST_F(ChipTypes, EvtVersionFile) {
    // EVT0.1 maps to 5301 wherever it stands in the text, where its leading digits alone would
    // give 0. Otherwise the number ends at the first character that is no digit, so EVT12abc gives
    // 12. Text too short to hold a number gives 0, and one too large for an int stops at INT_MAX
    // instead of wrapping.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {{}, 0},          {"EVT0.1\n", 5301}, {"xxEVT0.1yy", 5301}, {"EVT1.0\n", 1}, {"EVT1", 1},
        {"EVT12abc", 12}, {"", 0},            {"EV", 0},           {"EVT", 0},      {std::string(200, '9'), INT_MAX},
    };
    for (const auto& [line, ver] : cases) {
        set_evt(line);
        EXPECT_EQ(get_evt_ver(), ver) << str(line ? line->c_str() : nullptr);
    }
    EXPECT_TRUE(logged("get_evt_ver: Unable to open EVT version info file, returning default of 0"));
    EXPECT_TRUE(logged("get_evt_ver: EVT ver: 5301  EVT str: EVT0.1"));
}

TEST_F(ChipTypes, DdrWindowsAndUnsupportedTypes) {
    EXPECT_EQ(get_ddr_base_address(10), 0x30000000u);
    EXPECT_EQ(get_ddr_base_address(20), 0x70000000u);
    EXPECT_EQ(get_ddr_base_address(28), 0x60000000u);
    EXPECT_EQ(get_ddr_mem_start(3), 0x100000u);
    EXPECT_EQ(get_ddr_mem_start(28), 0x280000u);
    // Has to come before the unsupported types below, because the recorder keeps adding to the
    // same list.
    EXPECT_TRUE(router_.device_errors().empty());

    EXPECT_EQ(get_ddr_base_address(19), 0u);
    EXPECT_EQ(get_ddr_mem_start(6), 0u);
    EXPECT_EQ(get_ddr_mem_start(99), 0u);
    // Each unsupported call returns 0 and adds one report in call order. Type 6 is refused just
    // like 99, so a known type number alone is not enough.
    EXPECT_EQ(router_.device_errors(),
              (std::vector<std::string>{"Assert l:276 f:get_ddr_base_address", "Assert l:245 f:get_ddr_mem_start",
                                        "Assert l:245 f:get_ddr_mem_start"}));
    EXPECT_TRUE(logged("get_ddr_base_address: Unsupported device!"));
}

TEST_F(ChipTypes, RomSoftwareIds) {
    struct Case {
        int type;
        uint32_t id;
        bool accepted;
    };
    // Which ids are accepted depends on the type: 20160302 passes for 7 but not for 8, and
    // 20190315 for 14 but not for 16. Types 12, 6 and 99 are accepted with arbitrary ids, while 28
    // refuses 0. For 19 a difference of one in the id is enough to be refused.
    const Case cases[] = {
        {7, 20160520, true},  {8, 20160520, true},  {7, 20160302, true},  {8, 20160302, false},
        {14, 20190114, true}, {16, 20190114, true}, {14, 20190315, true}, {16, 20190315, false},
        {12, 1, true},        {6, 0, true},         {99, 5, true},        {28, 20220810, true},
        {28, 0, false},       {3, 20150526, true},  {19, 20201218, true}, {19, 20201219, false},
    };
    for (const auto& c : cases) {
        tBETP_COMMON_OPSTATE_tag op{};
        op.chip_type = static_cast<uint8_t>(c.type);
        op.rom_sw_id = c.id;
        EXPECT_EQ(zelmar_codeload_romswid_check(&op), c.accepted) << c.type << " " << c.id;
    }
    EXPECT_TRUE(logged("Configured Zelmar device:'8' and ROM-SW-ID:'20160302' mismatch!"));
    // Without an op-state message there is nothing to compare, and the answer is a refusal.
    EXPECT_FALSE(zelmar_codeload_romswid_check(nullptr));
}

TEST_F(ChipTypes, PerTypeTraits) {
    struct Case {
        int type;
        bool jk, release, dll, t010, mb;
        // -1 is expected for types without a special return value; 3 and 4 have 40.
        int16_t special;
        const char* mailbox;
    };
    const Case cases[] = {
        {3, true, false, false, false, true, 40, "MB_4057"},    {4, true, false, false, false, true, 40, "MB_4057"},
        {8, true, false, false, false, false, -1, "MB_45BB"},   {10, true, false, false, true, false, -1, "MB_4057"},
        {11, false, false, false, false, false, -1, "MB_B419"}, {12, false, false, true, false, false, -1, "MB_B419"},
        {17, false, true, false, false, false, -1, "MB_B419"},  {19, false, false, false, false, false, -1, "MB_4057"},
        {22, false, true, false, false, false, -1, "MB_B419"},  {40, false, true, false, false, false, -1, "MB_4057"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_chip_j_or_k_series(c.type), c.jk) << c.type;
        EXPECT_EQ(explicit_release_required(c.type), c.release) << c.type;
        // Shares the expected value with the check above: for these types both functions must
        // agree.
        EXPECT_EQ(check_boot_count_for_power_on(c.type), c.release) << c.type;
        EXPECT_EQ(invoke_dll_workaround(c.type), c.dll) << c.type;
        EXPECT_EQ(attempt_T010_evt0_load(c.type), c.t010) << c.type;
        EXPECT_EQ(use_mb_reg(c.type), c.mb) << c.type;
        EXPECT_EQ(get_special_return(c.type), c.special) << c.type;
        EXPECT_STREQ(get_eccd_mb_module(c.type), c.mailbox) << c.type;
        EXPECT_EQ(get_blk_flag_defaults(c.type), 0u);
    }

    uint32_t sizes[2] = {0x200000, 0x20000000};
    // Both sizes must match before either is replaced: 0x200000 and 0x20000000 become 0x20000 and
    // 0x25000 for type 12.
    check_and_correct_image_sizes(sizes, 12);
    EXPECT_EQ(sizes[0], 0x20000u);
    EXPECT_EQ(sizes[1], 0x25000u);
    uint32_t other[2] = {0x200000, 0x20000000};
    // The same input gives another second size for type 23, so the replacement depends on the
    // type.
    check_and_correct_image_sizes(other, 23);
    EXPECT_EQ(other[1], 0x30000u);
    // The second size is off by one, so the pair no longer matches and the first size is kept too.
    uint32_t kept[2] = {0x200000, 0x20000001};
    check_and_correct_image_sizes(kept, 12);
    EXPECT_EQ(kept[0], 0x200000u);

    // Marks outputs that were not written, which a zero could not do: type 4 really stores 0 in
    // the fifth place.
    const uint32_t untouched = 0xAAAAAAAA;
    struct Layout {
        int type;
        std::vector<uint32_t> out;
    };
    // The rows for 5, 22 and 28 fit together: for type 5, 0x180000 + 0x40000 gives the first value
    // 0x1C0000, and adding 0x3FF80 gives the fifth, 0x1FFF80. Only 22 and 28 write the sixth
    // output; 23 and 10 write none, so a caller has to set its own values beforehand.
    const Layout layouts[] = {
        {4, {0x300000, 0x100000, 0x200000, 0x100000, 0, untouched}},
        {5, {0x1C0000, 0x3FF80, 0x180000, 0x40000, 0x1FFF80, untouched}},
        {22, {0x3C0000, 0x3FF80, 0x380000, 0x40000, 0x3FFF80, 0x200000}},
        {28, {0x5C0000, 0x3FF80, 0x580000, 0x40000, 0x5FFF80, 0x280000}},
        {23, std::vector<uint32_t>(6, untouched)},
        {10, std::vector<uint32_t>(6, untouched)},
    };
    for (const auto& l : layouts) {
        std::vector<uint32_t> out(6, untouched);
        set_shmipc_chip_specific_info(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], l.type);
        EXPECT_EQ(out, l.out) << l.type;
    }
}

TEST_F(ChipTypes, PlatformDefaultsOfChipConfigurationFields) {
    struct Case {
        const char* type;
        const char* model;
        uint32_t rf_misc;
        uint32_t reset_gpio;
    };
    // The last digit of the model decides unless a reference model matches, so VRW-R23 gets 0x2001
    // although 3 is neither 5 nor 0. The two results are independent: VRD-R23B has a reset GPIO
    // but no RF setting.
    const Case cases[] = {
        {"T023", "VRW-R45", 0x2001, 0},          // last digit 5: LTE
        {"T023", "VRW-R40 Lite", 0x1001, 0},     // last digit 0: Bluetooth
        {"T023", "WATCH", 0, 0},                 // no digit
        {"T023", "", 0, 0},                      // unset model matches no reference
        {"T023", "5abc", 0, 0},                  // the only digit is at position 0
        {"T023", "VRW-R23", 0x2001, 0xB2B30200},  // leading part of the reference platform's model
        {"T023", "VRD-R23B", 0, 0xB2B30200},     // the reference board
        {"T023", "VRW-X23", 0, 0},
        {"T021", "VRW-R45", 0, 0},               // only type 23 has platform defaults
    };
    for (const auto& c : cases) {
        platform::properties::set("ro.product.model", c.model);
        read(std::string("gnss_device_type=") + c.type + "\n");
        EXPECT_EQ(get_rf_misc_ctrl(), c.rf_misc) << c.model;
        EXPECT_EQ(get_rfic_reset_gpio(), c.reset_gpio) << c.model;
    }
    // Two different messages: this one for a model without a usable digit, the next for one whose
    // digit leads to no known variant.
    EXPECT_TRUE(logged("get_rf_misc_ctrl model (WATCH) unknown, please set Chip_Configuration_RfMiscCtrl in CFG file"));
    EXPECT_TRUE(logged(
        "get_rf_misc_ctrl could not detect model (VRW-X23), please set Chip_Configuration_RfMiscCtrl in CFG file"));
    EXPECT_TRUE(logged("LTE model detected (0x2001)"));
    EXPECT_TRUE(logged("Bluetooth model detected (0x1001)"));

    // Type 21 has the option on any device and type 20 only on g0lte, while the same device name
    // does nothing for type 5.
    const std::tuple<int, const char*, uint16_t> ldo[] = {
        {21, "", 1}, {20, "g0lte", 1}, {20, "x0g0", 0}, {20, "", 0}, {5, "g0lte", 0}};
    for (const auto& [type, device, options] : ldo) {
        platform::properties::set("ro.product.vendor.device", device);
        EXPECT_EQ(get_ldo_options_for_platform(type), options) << type << " " << device;
    }
}

TEST(ChipTypeTables, RowsAreWellFormed) {
    for (int i = 0; i < kLalChipTypeCount; i++) {
        const lal_chip_type_t& row = kLalChipTypes[i];
        // A row may have no text at all; strlen must not see that null.
        if (row.text) {
            // Strictly less, so the terminating zero fits as well.
            EXPECT_LT(strlen(row.text), static_cast<size_t>(LAL_CHIP_TYPE_TEXT_SIZE));
        }
        // Comparing with the earlier rows only covers each pair once. A repeated type number would
        // make it unclear which row describes it.
        for (int j = 0; j < i; j++) EXPECT_NE(kLalChipTypes[j].type, row.type);
    }
    // A platform name that contains an earlier row's name would never be reached.
    for (int i = 0; i < kLalPlatformRowCount; i++)
        for (int j = 0; j < i; j++)
            EXPECT_EQ(strstr(kLalPlatformRows[i].platform, kLalPlatformRows[j].platform), nullptr)
                << kLalPlatformRows[i].platform;
}

}  // namespace
