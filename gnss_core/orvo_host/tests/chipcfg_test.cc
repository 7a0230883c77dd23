// The chip configuration block: the generated image against one built here from the field
// table, configuration keys and their special rules, and the field dump.

#include "config/lal_chipcfg.h"
#include "config/lal_config.h"
#include "tests/lal_config_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// The field table's defaults (offset, width, value, count, stride); everything else is zero.
struct DefaultRow {
    // Offsets are byte positions in the block, and put() writes width bytes there. A row with a
    // count is repeated, moving on by stride each time; with the default count of 1 the stride has
    // no effect.
    size_t offset, width;
    uint32_t value;
    int count = 1;
    size_t stride = 0;
};

// {68, 4, 0xFFFF, 3, 16} sets the words at 68, 84 and 100. Rows with one stride and neighbouring
// offsets, such as 480, 484 and 488 at stride 12, fill the members of repeated records. {587, 1,
// 3, 50, 1} covers bytes 587 to 636 and stops just short of the customer byte at 637.
const DefaultRow kDefaults[] = {
    {0, 4, 864},          {4, 4, 2500},         {8, 4, 96250},        {16, 4, 460800},      {24, 4, 0x2004F},
    {28, 4, 5},           {32, 4, 0x28242C22},  {40, 4, 0x800},       {52, 4, 1},           {56, 2, 8},
    {58, 2, 3},           {60, 4, 0xFFFF},      {68, 4, 0xFFFF, 3, 16},                     {116, 4, 0xFFFF, 3, 16},
    {120, 4, 2, 3, 16},   {124, 4, 100, 3, 16}, {170, 2, 60},         {174, 2, 60},         {480, 4, 0x2FF4B, 3, 12},
    {484, 4, 0x1A80, 3, 12},                    {488, 4, 250, 3, 12}, {516, 2, 0x3FF},      {518, 2, 0x3F},
    {524, 2, 5},          {540, 2, 0x12, 2, 2}, {554, 1, 0xFF},       {555, 1, 0x20},       {560, 1, 1},
    {562, 1, 1},          {563, 1, 4},          {566, 1, 3},          {567, 1, 1},          {568, 1, 1},
    {569, 1, 200},        {570, 1, 50},         {571, 1, 50},         {587, 1, 3, 50, 1},   {640, 1, 1},
    {641, 1, 1},          {648, 2, 3},          {784, 4, 1},          {788, 2, 100},        {790, 2, 845},
    {792, 2, 1800},       {801, 1, 1},          {808, 4, 300},        {812, 4, 300},        {816, 4, 60},
    {820, 4, 60},         {856, 2, 250},        {858, 2, 25},         {860, 2, 1},
};

using Image = std::vector<uint8_t>;

void put(Image& image, size_t offset, size_t width, uint32_t value) {
    // The low byte goes first, so 921600 (0x0E1000) at width 4 becomes 00 10 0E 00. at() throws
    // past the end of the image, so a wrong offset in the table fails the test and does not
    // corrupt memory.
    for (size_t i = 0; i < width; i++) image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

Image table_image() {
    Image image(LAL_CHIPCFG_SIZE, 0);
    for (const auto& r : kDefaults)
        for (int i = 0; i < r.count; i++) put(image, r.offset + i * r.stride, r.width, r.value);
    return image;
}

Image image_of(const lal_chipcfg_t& block) {
    // The raw bytes are copied, reserved areas included, so a comparison also sees bytes that no
    // named field covers.
    const auto* p = reinterpret_cast<const uint8_t*>(&block);
    return Image(p, p + sizeof block);
}

class ChipCfg : public gnss_test::HostConfigFixture {
protected:
    // The configuration read, then a generated block.
    lal_chipcfg_t generate(const std::string& cfg) {
        read(cfg);
        lal_chipcfg_t block;
        // A byte the generator leaves alone stays 0x5A and shows up in the comparison with the
        // expected image.
        memset(&block, 0x5A, sizeof block);
        lal_chipcfg_generate(&block);
        return block;
    }
    // The configuration read, then the parser over a block of 0xAA bytes (as if from a patch).
    lal_chipcfg_t parse_over_patch(const std::string& cfg) {
        read(cfg);
        lal_chipcfg_t block;
        memset(&block, 0xAA, sizeof block);
        // The parser runs without the default image being laid down first, so a field it does not
        // write still reads 0xAA and can be told from one written as zero.
        chip_config_parser(&block);
        return block;
    }
};

// The built-in default and the table state the same 864 bytes independently, so a changed default
// has to be changed in both.
TEST_F(ChipCfg, DefaultImageMatchesTheFieldTable) { EXPECT_EQ(image_of(kLalChipcfgDefault), table_image()); }

TEST_F(ChipCfg, GeneratedBlockForAUartDataPort) {
    platform::properties::set("ro.product.vendor.model", "VRW-S44");  // product model 5
    platform::properties::set("ro.carrier.sales_code", "TMB");        // sales region 2
    const lal_chipcfg_t block = generate(
        "gnss_device_data_port_uart_present=1\ngnss_device_data_port_uart_baud_betp=921600\n"
        "gnss_device_data_port_uart_flow_control=1\n");
    // The expectation starts from the full default image and changes five places, so the
    // comparison fails if the generator touches anything else.
    Image expected = table_image();
    put(expected, 16, 4, 921600);
    put(expected, 561, 1, 1);  // flow control
    put(expected, 637, 1, 1);  // customer
    put(expected, 638, 1, 5);
    put(expected, 639, 1, 2);
    EXPECT_EQ(image_of(block), expected);
    EXPECT_TRUE(logged("chipcfg before 2004f 0"));
    EXPECT_TRUE(logged("Generated chip config"));
}

TEST_F(ChipCfg, PortsWithoutABaudRateKeepTheImageDefaults) {
    // No port at all, a TCP port, a CHPP port and a UART port without a baud key must all end with
    // the image's 460800 and no flow control.
    for (const char* cfg : {"", "gnss_device_data_port_tcp_present=1\n", "gnss_device_data_port_chpp_present=1\n",
                            "gnss_device_data_port_uart_present=1\n"}) {
        const lal_chipcfg_t block = generate(cfg);
        EXPECT_EQ(block.uart_baud_rate, 460800u) << cfg;
        EXPECT_EQ(block.uart_hw_fc, 0) << cfg;
    }
}

TEST_F(ChipCfg, FeatureBits) {
    struct Case {
        const char* cfg;
        uint32_t start, expected;
    };
    // DFS controls bit 0x10: 5 sets it, 0 clears it. HRC replaces the bits under 0x3000: 0x1000
    // turns 0x2800 into 0x1800, while 1 has no bit under that mask and leaves 0x800. ACT replaces
    // the low four bits, so 0x12 over 0x380F gives 0x3802. The six switches set together give
    // 0x7E0, and without keys 0x1234 stays as it is.
    const Case cases[] = {
        {"Chip_Configuration_FeatureCfg_DFS=0\n", 0x810, 0x800},
        {"Chip_Configuration_FeatureCfg_DFS=5\n", 0x800, 0x810},
        {"Chip_Configuration_FeatureCfg_HRC=0x1000\n", 0x2800, 0x1800},
        {"Chip_Configuration_FeatureCfg_HRC=1\n", 0x3800, 0x800},
        {"Chip_Configuration_FeatureCfg_ACT=0x12\n", 0x380F, 0x3802},
        {"Chip_Configuration_FeatureCfg_ENH_MEAS_SCRN_ENABLE=0\n", 0x800, 0},
        {"Chip_Configuration_FeatureCfg_IMPAIRMENT_DISABLE=1\nChip_Configuration_FeatureCfg_ACTON=TRUE\n", 0, 0xC000},
        {"Chip_Configuration_FeatureCfg_SV_SELECTION=1\nChip_Configuration_FeatureCfg_STATIC_PIN_DISABLE=1\n"
         "Chip_Configuration_FeatureCfg_ANDRD_MEAS_CORR_ENABLE=1\nChip_Configuration_FeatureCfg_DVS=1\n"
         "Chip_Configuration_FeatureCfg_STATIC_STANDBY=1\nChip_Configuration_FeatureCfg_INDOOR_STANDBY=1\n",
         0, 0x7E0},
        {"", 0x1234, 0x1234},
    };
    for (const auto& c : cases) {
        read(c.cfg);
        // A copy of the default goes straight to the parser, because lal_chipcfg_generate() builds
        // the whole block itself and would discard the chosen start value.
        lal_chipcfg_t block = kLalChipcfgDefault;
        block.feature_config = c.start;
        chip_config_parser(&block);
        EXPECT_EQ(block.feature_config, c.expected) << c.cfg;
    }
}

TEST_F(ChipCfg, PathDelays) {
    std::string fourteen, thirteen;
    for (int i = 1; i <= 14; i++) {
        fourteen += (i > 1 ? "," : "") + std::to_string(-i);
        if (i <= 13) thirteen += (i > 1 ? "," : "") + std::to_string(i * 10);
    }
    // This list is one value short of the fourteen the array holds. The thirteen values are stored
    // but the array's flag stays clear, so the flag tells a complete list from a partial one.
    lal_chipcfg_t block = generate("path_delay_glo_8fx_cm=" + thirteen + "\n");
    EXPECT_EQ(block.path_delay_glo_8fx_cm[12], 130);
    EXPECT_EQ(block.path_delay_glo_8fx_cm[13], 0);
    EXPECT_EQ(block.path_delay_flags, 0);

    // With fifteen values the first fourteen are stored, 99 is dropped and the flag is still set.
    // The single value 0x10005 keeps its low 16 bits, 5, and sets a flag of its own.
    block = generate("path_delay_glo_8fx_cm=" + fourteen + ",99\npath_delay_glo_12fx_cm=" + fourteen +
                     "\npath_delay_bds_4fx_cm=0x10005\n");
    EXPECT_EQ(block.path_delay_glo_8fx_cm[13], -14);
    EXPECT_EQ(block.path_delay_glo_12fx_cm[0], -1);
    EXPECT_EQ(block.path_delay_bds_4fx_cm, 5);  // 16-bit field
    EXPECT_EQ(block.path_delay_flags, LAL_PATH_DELAY_GLO_8FX | LAL_PATH_DELAY_GLO_12FX | LAL_PATH_DELAY_BDS_4FX);
    // The 15th value has no room and nothing after the 12fx array moved.
    EXPECT_EQ(block.path_delay_glo_12fx_cm[13], -14);
    EXPECT_EQ(block.reserved_768[0], 0);
}

TEST_F(ChipCfg, IoOptionsDebugAndMailbox) {
    struct Case {
        const char* cfg;
        uint8_t io_options, mailbox;
    };
    // debug_enable=1 adds 0x80 to the default 0x01, giving 0x81; the value 2 adds nothing.
    // Io_Options wins over IoReserved when both are present (2 over 0x21). When bit 0 of the
    // result is clear, 0x04 is ORed into mailbox_disabled on top of a configured value, so 0x11
    // becomes 0x15.
    const Case cases[] = {
        {"debug_enable=1\nChip_Configuration_Io_Options=0\n", 0x80, 0x04},
        {"debug_enable=1\n", 0x81, 0},
        {"debug_enable=2\n", 0x01, 0},
        {"Chip_Configuration_IoReserved=0x21\nChip_Configuration_Io_Options=2\n", 0x02, 0x04},
        {"Chip_Configuration_IoReserved=0x20\n", 0x20, 0x04},
        {"mailboxDisabled=0x11\nChip_Configuration_Io_Options=0\n", 0x00, 0x15},
    };
    for (const auto& c : cases) {
        const lal_chipcfg_t block = generate(c.cfg);
        EXPECT_EQ(block.io_options, c.io_options) << c.cfg;
        EXPECT_EQ(block.mailbox_disabled, c.mailbox) << c.cfg;
    }
}

TEST_F(ChipCfg, PlainKeysAreTruncatedToTheirFields) {
    // Key numbering differs by family: RefClkXOCoeff and IoPin count from 0, the Spur_Freq,
    // MONconfig and Param_index keys count from 1, and the CPBlanking and CPMonitor keys use
    // letters, with C as index 2.
    const lal_chipcfg_t block = generate(
        "Chip_Configuration_RefClkXOCoeff0=0xFFFF\nChip_Configuration_RefClkXOCoeff3=0x18000\n"
        "Chip_Configuration_RefClkUncertainty=0x123456789\nChip_Configuration_RefClkOffset=010\n"
        "TcConfig_TC_Spur_Freq_12=77\nTcConfig_L5_TC_Spur_Freq_1=78\nMONconfig_Freq_50=79\n"
        "Param_index_config_50=0x1FF\nMONconfig_Deltaf_3=9\nMONconfig_Dwell_2=8\n"
        "CPBlanking_Type_C=0x1FF\nCPMonitor_Pwr_B=33\nChip_Configuration_IoPin9=0x10012\n"
        "Chip_Configuration_Customer=7\nChipCfg_CW_NF1_BW_coef=0xC0FFEE\nChip_Configuration_RfMiscCtrl=0x44\n"
        "Chip_Configuration_RficResetGpio=0x55\nChip_Configuration_NumTrkSVs=-1\n");
    // The coefficients are signed 16-bit values: 0xFFFF reads back as -1, and 0x18000 loses its
    // top bit to leave 0x8000, which is -32768.
    EXPECT_EQ(block.ref_clk_XO_coef[0], -1);
    EXPECT_EQ(block.ref_clk_XO_coef[3], -32768);
    EXPECT_EQ(block.ref_clk_uncertainty, 0x23456789u);
    EXPECT_EQ(block.ref_clk_offset, 8u);  // octal
    EXPECT_EQ(block.TCconfig[11], 77u);
    EXPECT_EQ(block.TCconfig_L5[0], 78u);
    EXPECT_EQ(block.MONconfig[49], 79u);
    EXPECT_EQ(block.Param_index[49], 0xFF);
    EXPECT_EQ(block.customer, 7);  // the key over the default 1 that sits next to it
    // The array is flat with three words per entry, dwell first and deltaf last: Deltaf_3 lands at
    // (3 - 1) * 3 + 2 = 8 and Dwell_2 at (2 - 1) * 3 + 0 = 3.
    EXPECT_EQ(block.MONDwellconfig[8], 9u);
    EXPECT_EQ(block.MONDwellconfig[3], 8u);
    EXPECT_EQ(block.cp_blanking[2].type, 0xFF);
    EXPECT_EQ(block.cp_blanking[2].reserved[0], 0);
    EXPECT_EQ(block.cp_monitor[1].power, 33u);
    EXPECT_EQ(block.io_pin_config[9], 0x12);
    EXPECT_EQ(block.io_hs_ds, 0xFF);  // the byte after the last pin is untouched
    EXPECT_EQ(block.cw_nf1[2], 0xC0FFEEu);
    EXPECT_EQ(block.rf_misc_ctrl, 0x44u);
    EXPECT_EQ(block.rfic_reset_gpio, 0x55u);
    EXPECT_EQ(block.num_trk_svs, 0xFF);
    EXPECT_EQ(block.num_nav_svs, 0);
    EXPECT_TRUE(logged("pChipConfig->rf_misc_ctrl: 0x44"));
    EXPECT_TRUE(logged("pChipConfig->rfic_reset_gpio: 0x55"));
}

TEST_F(ChipCfg, ConfiguredKeysWinOverABlockFromAPatch) {
    platform::properties::set("ro.product.vendor.model", "VRP-X1");  // product model 26
    lal_chipcfg_t block = parse_over_patch("Chip_Configuration_RefClkOffset=5\nCPMonitor_RAT_C=3\n");
    EXPECT_EQ(block.ref_clk_offset, 5u);
    EXPECT_EQ(block.cp_monitor[2].rat, 3u);
    EXPECT_EQ(block.ref_clk_uncertainty, 0xAAAAAAAAu);  // no key: the patch's value
    EXPECT_EQ(block.io_options, 0xAA);
    // These four fields are written even without a key, so none keeps the patch's 0xAA. The path
    // delay flags restart from 0 and inherit no bits from the patch.
    EXPECT_EQ(block.customer, 1);
    EXPECT_EQ(block.product_model, 26);
    EXPECT_EQ(block.sales_region, 0);
    EXPECT_EQ(block.path_delay_flags, 0);
    EXPECT_EQ(block.mailbox_disabled, 0xAA | 0x04);  // bit 0 of io_options is clear

    // Type 23 platform defaults fill the two fields when their keys are absent.
    platform::properties::set("ro.product.model", "VRW-R23");
    block = parse_over_patch("gnss_device_type=T023\n");
    EXPECT_EQ(block.rf_misc_ctrl, 0x2001u);
    EXPECT_EQ(block.rfic_reset_gpio, 0xB2B30200u);
    // The model property is unchanged here, so it is the configured device type that decides
    // whether the two defaults apply.
    block = parse_over_patch("gnss_device_type=T022\n");
    EXPECT_EQ(block.rf_misc_ctrl, 0xAAAAAAAAu);
    EXPECT_EQ(block.rfic_reset_gpio, 0xAAAAAAAAu);
}

TEST_F(ChipCfg, DumpLogsTheHostBlock) {
    read("Chip_Configuration_RefClkXOCoeff1=0xFFFE\n");
    // The dump takes no block as an argument and logs the one in the host configuration, which
    // therefore has to be generated first.
    lal_chipcfg_generate(&lal_get_host_config()->device_cfg.chipcfg);
    dump_chip_cfg_to_log();
    const auto texts = router_.log_texts();
    const auto first = std::find(texts.begin(), texts.end(), "ref_clk_uncertainty = 0x9C4");
    ASSERT_NE(first, texts.end());
    const std::vector<std::string> dump(first, texts.end());
    // Of 47 entries, 7 are arrays that log a line per element in place of a single line, which
    // makes 187 lines. The range runs to the end of the log, so a line logged after the dump would
    // break the count.
    EXPECT_EQ(dump.size(), 47u - 7u + 4u + 10u + 12u + 12u + 50u + 50u + 9u);
    // 0xFFFE is -2 in the signed 16-bit field and is sign-extended to 32 bits for printing.
    EXPECT_EQ(dump[6], "ref_clk_XO_coef[1] = 0xFFFFFFFE");
    EXPECT_EQ(dump[11], "io_pin_config[0] = 0x0");
    EXPECT_EQ(dump.back(), "structureSize = 0x360");
    EXPECT_NE(std::find(dump.begin(), dump.end(), "MONDwellconfig[8] = 0xFA"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Param_index[49] = 0x3"), dump.end());
}

}  // namespace
