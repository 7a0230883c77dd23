// Configuration keys over the chip configuration block. The keys are one table of steps,
// walked in order: a plain step stores its key's value into a field (or a run of numbered
// fields), a rule step does what a plain store cannot. Order only matters where two steps
// touch one field (I/O options, mailbox bits, customer byte); the table keeps it.

#include "config/lal_chipcfg.h"

#include "config/lal_chip_types.h"
#include "config/lal_config.h"
#include "util/config_mgr.h"
#include "util/device_identity.h"
#include "util/log/lal_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kUnnumbered = -1;
constexpr int kKeyMax = 96;
constexpr uint8_t kIoOptionsDebug = 0x80;
constexpr uint8_t kIoOptionsMailbox = 0x01;
constexpr uint8_t kMailboxDisabledByIo = 0x04;
constexpr uint8_t kCustomerDefault = 1;

struct chipcfg_step_t {
    const char* key;        // a numbered key is this text followed by the number
    uint16_t offset;
    uint8_t width;          // 1, 2 or 4 bytes
    uint8_t count;          // fields in the run
    uint8_t stride;         // bytes from one field of the run to the next
    int8_t first;           // number of the first key, or kUnnumbered
    void (*rule)(lal_chipcfg_t* block);  // set instead of key for a rule step
};

uint8_t* bytes(lal_chipcfg_t* block) { return reinterpret_cast<uint8_t*>(block); }

// Stores the low `width` bytes of value, little-endian as the chip reads them.
void store(lal_chipcfg_t* block, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width; i++) bytes(block)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A configured value as the chip fields take it: decimal, 0x hexadecimal or 0 octal.
uint32_t value_of(const char* key) {
    return static_cast<uint32_t>(strtoul(config_string(key, "0"), nullptr, 0));
}

void apply_plain(lal_chipcfg_t* block, const chipcfg_step_t& s) {
    char key[kKeyMax];
    for (int i = 0; i < s.count; i++) {
        const char* name = s.key;
        if (s.first != kUnnumbered) {
            snprintf(key, sizeof key, "%s%d", s.key, s.first + i);
            name = key;
        }
        if (config_key_present(name)) store(block, s.offset + static_cast<size_t>(i) * s.stride, s.width, value_of(name));
    }
}

// A word the configuration file may set and the platform may know: the file's value wins, then
// the platform's when it has one (0 means it has none), else `current` stays. The outcome goes
// to the debug log under the block's field name.
uint32_t file_or_platform(uint32_t current, const char* key, uint32_t (*platform_value)(), const char* field) {
    uint32_t value = current;
    if (config_key_present(key)) {
        value = value_of(key);
    } else if (const uint32_t platform = platform_value()) {
        value = platform;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "pChipConfig->%s: 0x%x", field, value);
    return value;
}

void rule_rf_misc_ctrl(lal_chipcfg_t* b) {
    b->rf_misc_ctrl =
        file_or_platform(b->rf_misc_ctrl, "Chip_Configuration_RfMiscCtrl", get_rf_misc_ctrl, "rf_misc_ctrl");
}

void rule_debug_io_option(lal_chipcfg_t* b) {
    if (config_int("debug_enable", 0) == 1) b->io_options |= kIoOptionsDebug;
}

struct feature_bit_t {
    const char* suffix;
    uint32_t mask;
    bool field;  // the value replaces the masked bits rather than switching them on or off
};

constexpr feature_bit_t kFeatureBits[] = {
    {"_ACT", LAL_FEATURE_ACT_MASK, true},
    {"_DFS", 0x10, false},
    {"_DVS", 0x20, false},
    {"_STATIC_STANDBY", 0x40, false},
    {"_INDOOR_STANDBY", 0x80, false},
    {"_SV_SELECTION", 0x100, false},
    {"_STATIC_PIN_DISABLE", 0x200, false},
    {"_ANDRD_MEAS_CORR_ENABLE", 0x400, false},
    {"_ENH_MEAS_SCRN_ENABLE", 0x800, false},
    {"_HRC", LAL_FEATURE_HRC_MASK, true},
    {"_ACTON", 0x4000, false},
    {"_IMPAIRMENT_DISABLE", 0x8000, false},
};

void rule_feature_bits(lal_chipcfg_t* b) {
    char key[kKeyMax];
    for (const auto& f : kFeatureBits) {
        snprintf(key, sizeof key, "Chip_Configuration_FeatureCfg%s", f.suffix);
        if (!config_key_present(key)) continue;
        const uint32_t value = value_of(key);
        b->feature_config &= ~f.mask;
        if (f.field) {
            // _HRC is given in place (already shifted); _ACT starts at bit 0.
            b->feature_config |= value & f.mask;
        } else if (value) {
            b->feature_config |= f.mask;
        }
    }
}

void rule_product_and_sales(lal_chipcfg_t* b) {
    b->product_model = static_cast<uint8_t>(getProductModel());
    b->sales_region = static_cast<uint8_t>(getSalesCode());
}

void rule_customer_default(lal_chipcfg_t* b) { b->customer = kCustomerDefault; }

void rule_mailbox_by_io(lal_chipcfg_t* b) {
    if (!(b->io_options & kIoOptionsMailbox)) b->mailbox_disabled |= kMailboxDisabledByIo;
}

void rule_rfic_reset_gpio(lal_chipcfg_t* b) {
    b->rfic_reset_gpio = file_or_platform(b->rfic_reset_gpio, "Chip_Configuration_RficResetGpio",
                                          get_rfic_reset_gpio, "rfic_reset_gpio");
}

void rule_path_delays(lal_chipcfg_t* b) {
    b->path_delay_flags = 0;
    if (config_csv_int32_values("path_delay_glo_8fx_cm", LAL_CHIPCFG_PATH_DELAYS, b->path_delay_glo_8fx_cm) ==
        LAL_CHIPCFG_PATH_DELAYS)
        b->path_delay_flags |= LAL_PATH_DELAY_GLO_8FX;
    if (config_csv_int32_values("path_delay_glo_12fx_cm", LAL_CHIPCFG_PATH_DELAYS, b->path_delay_glo_12fx_cm) ==
        LAL_CHIPCFG_PATH_DELAYS)
        b->path_delay_flags |= LAL_PATH_DELAY_GLO_12FX;
    if (config_key_present("path_delay_bds_4fx_cm")) {
        b->path_delay_bds_4fx_cm = static_cast<uint16_t>(value_of("path_delay_bds_4fx_cm"));
        b->path_delay_flags |= LAL_PATH_DELAY_BDS_4FX;
    }
}

#define ONE(key, field) {key, offsetof(lal_chipcfg_t, field), sizeof(lal_chipcfg_t::field), 1, 0, kUnnumbered, nullptr}
#define RUN(key, field, first) \
    {key, offsetof(lal_chipcfg_t, field), sizeof(lal_chipcfg_t::field[0]), \
     sizeof(lal_chipcfg_t::field) / sizeof(lal_chipcfg_t::field[0]), sizeof(lal_chipcfg_t::field[0]), first, nullptr}
#define AT(key, offset, width) {key, offset, width, 1, 0, kUnnumbered, nullptr}
#define RULE(fn) {nullptr, 0, 0, 0, 0, kUnnumbered, fn}

constexpr chipcfg_step_t kSteps[] = {
    // Reference clock.
    ONE("Chip_Configuration_RefClkUncertainty", ref_clk_uncertainty),
    ONE("Chip_Configuration_RefClkOffset", ref_clk_offset),
    ONE("Chip_Configuration_RefClkWarmupDelay", ref_clk_warmup_delay_gnss),
    ONE("Chip_Configuration_RefClkControl", ref_clk_control),
    ONE("Chip_Configuration_RefClkMfgWeek", ref_clk_mfg_week),
    RUN("Chip_Configuration_RefClkXOCoeff", ref_clk_XO_coef, 0),
    ONE("Chip_Configuration_RefClkXOTempCenter", ref_clk_XO_Temp_Center),
    RULE(rule_rf_misc_ctrl),
    // Pins and interfaces.
    RUN("Chip_Configuration_IoPin", io_pin_config, 0),
    ONE("Chip_Configuration_RFIC_HS_DS", io_hs_ds),
    ONE("Chip_Configuration_PinSWFunctions", io_pin_sw_functions),
    ONE("Chip_Configuration_IoSclkSelect", io_pin_sclk_select),
    ONE("Chip_Configuration_IoPinEITWakeSetting", io_pin_eit_wake_setting),
    // Calibration pokes.
    ONE("preRFCalPoke1Addr", preRFCalPoke1Addr),
    ONE("preRFCalPoke1Val", preRFCalPoke1Val),
    ONE("Chip_Configuration_ChipCfgIp2Cal", ip2_cal),
    ONE("PowerTestMode", PowerTestMode),
    // Sleep and wake.
    ONE("Chip_Configuration_SleepPolicy", sleep_policy),
    ONE("Chip_Configuration_WakePolicy", wake_policy),
    ONE("Chip_Configuration_TO1", wake_to1),
    ONE("Chip_Configuration_WT1", wake_wt1),
    ONE("Chip_Configuration_WT2", wake_wt2),
    ONE("Chip_Configuration_HibernationThreshold", hibernation_threshold),
    ONE("Chip_Configuration_HibernationEarlyWakeup", hibernation_early_wakeup),
    ONE("Chip_Configuration_NavCtxOptions", navCtxOptions),
    // Constellations.
    ONE("Chip_Configuration_GNSSPrimaryConstDef", GNSS_primary_const),
    ONE("Chip_Configuration_GNSSConstConstraintDef", GNSS_const_constraint),
    ONE("Chip_Configuration_GNSS_GPSL5config", GNSS_gps_L5_enabled_sats),
    // Tracker and aiding.
    ONE("Chip_Configuration_TrackerDebugMode", tracker_debug_mode),
    ONE("Chip_Configuration_AidingConfiguration", aiding_configuration),
    ONE("Chip_Configuration_mems_data_Configuration", mems_data_configuration),
    ONE("Chip_Configuration_IspTestConfig", isp_test_config),
    ONE("Chip_Configuration_ReAidingInterval", reAidingInterval),
    // I/O and LDO options: the reserved name first, the current one over it, then debug.
    ONE("Chip_Configuration_IoReserved", io_options),
    ONE("Chip_Configuration_Io_Options", io_options),
    RULE(rule_debug_io_option),
    ONE("Chip_Configuration_Ldo_Options", ldo_options),
    ONE("Chip_Configuration_LnaType", misc_ext_lna_enable),
    ONE("Chip_Configuration_VoltageControl", misc_voltage_control),
    ONE("Chip_Configuration_TempRecControl", misc_trec_control),
    ONE("Chip_Configuration_MiscSensorI2CSpeed", misc_sensor_i2cSpeed),
    // Quality of service and RF.
    ONE("Chip_Configuration_Misc_Qos", misc_qos),
    ONE("Chip_Configuration_rf_chip_override", rf_chip_override),
    // DCXO.
    ONE("Chip_Configuration_DCXOtuneValue", dcxo_tune_value),
    ONE("Chip_Configuration_DCXO_InflectionPoint", dcxo_inflection_point),
    ONE("Chip_Configuration_DCXO_CrystalType", dcxo_crystal_type),
    ONE("Chip_Configuration_DCXO_FCal", dcxo_fcal),
    // CW, code phase, watchdog, swim.
    ONE("Chip_Configuration_CW_Mode_Switch", cw_mode_switch),
    ONE("Chip_Configuration_CW_Wideband_Scan", cw_wideband_scan),
    ONE("Chip_Configuration_Codephase_bias_prenav", codephase_bias_prenav),
    ONE("Chip_Configuration_Codephase_bias_postnav", codephase_bias_postnav),
    ONE("Chip_Configuration_WatchdogPeriod", watchdog_period),
    ONE("Chip_Configuration_Swim_Threshold", swim_threshold),
    ONE("Chip_Configuration_Swim_Timeout", swim_timeout),
    ONE("Chip_Configuration_Swim_Delay", swim_delay),
    ONE("Chip_Configuration_Running_Threshold", running_threshold),
    // EPDA, DVFS, ISP.
    ONE("Chip_Configuration_EnableEpdaDebug", epda_debug),
    ONE("dvfs_static_config", dvfs_static_config),
    ONE("ChipCfg_IspLPFConfig", isp_lpf_config),
    // Notch filters.
    ONE("ChipCfg_CW_NF_enable", cw_nf_enable),
    AT("ChipCfg_CW_NF0_coef_I", 828, 4),
    AT("ChipCfg_CW_NF0_coef_Q", 832, 4),
    AT("ChipCfg_CW_NF0_BW_coef", 836, 4),
    AT("ChipCfg_CW_NF1_coef_I", 840, 4),
    AT("ChipCfg_CW_NF1_coef_Q", 844, 4),
    AT("ChipCfg_CW_NF1_BW_coef", 848, 4),
    RULE(rule_feature_bits),
    // Satellite counts, spur and monitor tables, parameter indexes.
    ONE("Chip_Configuration_NumTrkSVs", num_trk_svs),
    ONE("Chip_Configuration_NumNavSVs", num_nav_svs),
    RUN("TcConfig_TC_Spur_Freq_", TCconfig, 1),
    RUN("TcConfig_L5_TC_Spur_Freq_", TCconfig_L5, 1),
    RUN("MONconfig_Freq_", MONconfig, 1),
    RUN("Param_index_config_", Param_index, 1),
    // Dwell triples: dwell, threshold and delta-f of monitor set n at 12-byte steps.
    {"MONconfig_Dwell_", 480, 4, 3, 12, 1, nullptr},
    {"MONconfig_Thresh_", 484, 4, 3, 12, 1, nullptr},
    {"MONconfig_Deltaf_", 488, 4, 3, 12, 1, nullptr},
    RULE(rule_product_and_sales),
    // Blanking and monitor sets.
    ONE("CPBlanking_RAT", cp_blanking_rat),
    ONE("CPBlanking_State", cp_blanking_state),
    AT("CPBlanking_RAT_A", 68, 4), AT("CPBlanking_State_A", 72, 4), AT("CPBlanking_Type_A", 76, 1),
    AT("CPBlanking_Band_A", 80, 4),
    AT("CPBlanking_RAT_B", 84, 4), AT("CPBlanking_State_B", 88, 4), AT("CPBlanking_Type_B", 92, 1),
    AT("CPBlanking_Band_B", 96, 4),
    AT("CPBlanking_RAT_C", 100, 4), AT("CPBlanking_State_C", 104, 4), AT("CPBlanking_Type_C", 108, 1),
    AT("CPBlanking_Band_C", 112, 4),
    AT("CPMonitor_RAT_A", 116, 4), AT("CPMonitor_State_A", 120, 4), AT("CPMonitor_Pwr_A", 124, 4),
    AT("CPMonitor_Band_A", 128, 4),
    AT("CPMonitor_RAT_B", 132, 4), AT("CPMonitor_State_B", 136, 4), AT("CPMonitor_Pwr_B", 140, 4),
    AT("CPMonitor_Band_B", 144, 4),
    AT("CPMonitor_RAT_C", 148, 4), AT("CPMonitor_State_C", 152, 4), AT("CPMonitor_Pwr_C", 156, 4),
    AT("CPMonitor_Band_C", 160, 4),
    ONE("2fxMode_Band", band_2fx_mode),
    // Extended ephemeris, geofence, low-power sleep, CW control.
    ONE("Sgee_EarlyExpirationDays", sgee_early_expiration_days),
    ONE("Sgee_AllowRequest", sgee_allow_request),
    ONE("gf_UnavailableTimer", gf_unavailable_timer),
    ONE("gf_UnavailableTimeOutTime", gf_unavailable_timeout),
    ONE("gf_DisableLowPower", gf_disable_low_power),
    ONE("maxLpSleepTime", max_lp_sleep_time),
    ONE("Chip_Configuration_AllowCwControlOnLowPower", cw_control_on_low_power),
    ONE("mailboxDisabled", mailbox_disabled),
    RULE(rule_customer_default),
    ONE("Chip_Configuration_Customer", customer),
    ONE("Chip_Configuration_GeodeticRefFrame", geodetic_ref_frame),
    ONE("ChipCfg_DspMemdumpEnable", dsp_memdump_enable),
    // VDR.
    ONE("ChipCfg_VDR_high_end_Distance", vdr_high_end_distance),
    ONE("ChipCfg_VDR_low_end_Distance", vdr_low_end_distance),
    ONE("ChipCfg_VDR_high_end_Time", vdr_high_end_time),
    ONE("ChipCfg_VDR_low_end_Time", vdr_low_end_time),
    RULE(rule_mailbox_by_io),
    RULE(rule_rfic_reset_gpio),
    RULE(rule_path_delays),
    ONE("Chip_Configuration_GyroEstHdgOutputEna", gyro_est_hdg_output),
    ONE("Chip_Configuration_OSMetricsLoggingFrequencyHz", os_metrics_logging_hz),
    ONE("ChipCfg_IsmPlaybackEnable", ism_playback_enable),
};

#undef ONE
#undef RUN
#undef AT
#undef RULE

// Every plain step writes inside the block, whatever its run length and stride.
constexpr bool steps_fit() {
    for (const auto& s : kSteps) {
        if (s.rule) continue;
        if (s.width != 1 && s.width != 2 && s.width != 4) return false;
        if (s.count == 0) return false;
        if (s.offset + static_cast<size_t>(s.count - 1) * s.stride + s.width > LAL_CHIPCFG_SIZE) return false;
    }
    return true;
}
static_assert(steps_fit(), "a chip configuration key writes outside the block");

}  // namespace

extern "C" {

lal_chipcfg_t* pLALchipcfg = nullptr;

void chip_config_parser(lal_chipcfg_t* block) {
    if (!block) return;
    for (const auto& step : kSteps) {
        if (step.rule) step.rule(block);
        else apply_plain(block, step);
    }
}

void lal_chipcfg_generate(lal_chipcfg_t* block) {
    if (!block) return;
    memcpy(block, &kLalChipcfgDefault, sizeof *block);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "chipcfg before %x %x", block->aiding_configuration,
                                    block->rf_misc_ctrl);
    chip_config_parser(block);
    // Only a UART data port has a baud rate and flow control; any other keeps the image's
    // 460800 and no flow control (its union holds settings of another kind).
    const lal_port_config_t& data = lal_get_host_config()->device_cfg.data_port;
    if (data.type == LAL_PORT_UART) {
        if (data.port.uart.betp_baud > 0) block->uart_baud_rate = static_cast<uint32_t>(data.port.uart.betp_baud);
        block->uart_hw_fc = data.port.uart.flow_control ? 1 : 0;
    } else {
        block->uart_hw_fc = 0;
    }
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "chipcfg after %x %x", block->aiding_configuration,
                                    block->rf_misc_ctrl);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Generated chip config");
}

}  // extern "C"
