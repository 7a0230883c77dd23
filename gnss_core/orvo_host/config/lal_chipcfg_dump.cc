// The host chip configuration block in the log, for field reports: one line per field (and
// per array entry) in a fixed order, so two logs compare line by line.

#include "config/lal_chipcfg.h"

#include "config/lal_config.h"
#include "util/log/lal_log.h"

#include <string.h>

namespace {

struct dump_row_t {
    const char* name;
    uint16_t offset;
    uint8_t width;
    uint8_t count;  // above 1: logged as name[i]
    bool is_signed;
};

#define F(field) {#field, offsetof(lal_chipcfg_t, field), sizeof(lal_chipcfg_t::field), 1, false}
#define A(field, sign) \
    {#field, offsetof(lal_chipcfg_t, field), sizeof(lal_chipcfg_t::field[0]), \
     sizeof(lal_chipcfg_t::field) / sizeof(lal_chipcfg_t::field[0]), sign}

constexpr dump_row_t kRows[] = {
    F(ref_clk_uncertainty), F(ref_clk_offset), F(ref_clk_warmup_delay_gnss), F(ref_clk_control),
    F(ref_clk_mfg_week), A(ref_clk_XO_coef, true), F(ref_clk_XO_Temp_Center), F(rf_misc_ctrl),
    A(io_pin_config, false), F(io_hs_ds), F(io_pin_sw_functions), F(io_pin_sclk_select),
    F(io_pin_eit_wake_setting), F(ldo_options), F(io_options), F(uart_baud_rate), F(uart_hw_fc),
    F(misc_ext_lna_enable), F(misc_voltage_control), F(misc_trec_control), F(misc_sensor_i2cSpeed),
    F(misc_qos), F(sleep_policy), F(wake_policy), F(wake_to1), F(wake_wt1), F(wake_wt2),
    F(GNSS_primary_const), F(GNSS_const_constraint), F(GNSS_gps_L5_enabled_sats), F(tracker_debug_mode),
    A(TCconfig, false), A(TCconfig_L5, false), A(MONconfig, false), A(Param_index, false),
    A(MONDwellconfig, false), F(aiding_configuration), F(mems_data_configuration), F(isp_test_config),
    F(dcxo_fcal), F(feature_config), F(preRFCalPoke1Addr), F(preRFCalPoke1Val), F(reAidingInterval),
    F(PowerTestMode), F(navCtxOptions), F(structureSize),
};

#undef F
#undef A

unsigned read_field(const lal_chipcfg_t* block, size_t offset, size_t width, bool is_signed) {
    const auto* p = reinterpret_cast<const uint8_t*>(block) + offset;
    if (width == 1) return p[0];
    if (width == 2) {
        uint16_t v;
        memcpy(&v, p, sizeof v);
        // A signed field prints as its sign-extended 32-bit pattern.
        return is_signed ? static_cast<unsigned>(static_cast<int>(static_cast<int16_t>(v))) : v;
    }
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" {

void dump_chip_cfg_to_log(void) {
    // The host configuration's block, which pLALchipcfg points at once the LAL has started;
    // before that it holds whatever the last read left (zeros after a fresh read).
    const lal_chipcfg_t* block = &lal_get_host_config()->device_cfg.chipcfg;
    for (const auto& row : kRows) {
        for (int i = 0; i < row.count; i++) {
            const unsigned v = read_field(block, row.offset + static_cast<size_t>(i) * row.width, row.width, row.is_signed);
            if (row.count > 1) log_uni_text_stated_source_util(LAL_LOG_NOTICE, "%s[%d] = 0x%X", row.name, i, v);
            else log_uni_text_stated_source_util(LAL_LOG_NOTICE, "%s = 0x%X", row.name, v);
        }
    }
}

}  // extern "C"
