// The chip configuration block: an 864-byte record the GNSS chip's firmware reads from its
// memory at start (reference clock and crystal, pins and interfaces, power and wake policy,
// constellations, spur and monitor tables, coexistence blanking with the modem, tuning).
// It is a chip-facing format: little-endian fields at fixed offsets, every offset pinned
// below. Bytes no field names are reserved and stay as the default image has them (zero).
//
// The host keeps one block inside its configuration. It starts from the default image (or a
// block found in a patch), configuration keys override single fields (chip_config_parser),
// and code load writes it into the chip.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAL_CHIPCFG_SIZE 864
#define LAL_CHIPCFG_TC_COUNT 12
#define LAL_CHIPCFG_MON_COUNT 50
#define LAL_CHIPCFG_DWELL_COUNT 9
#define LAL_CHIPCFG_PARAM_COUNT 50
#define LAL_CHIPCFG_PATH_DELAYS 14

// feature_config bits.
#define LAL_FEATURE_ACT_MASK 0x000Fu
#define LAL_FEATURE_HRC_MASK 0x3000u

// Path-delay flags.
#define LAL_PATH_DELAY_GLO_8FX 0x01u
#define LAL_PATH_DELAY_GLO_12FX 0x02u
#define LAL_PATH_DELAY_BDS_4FX 0x04u

extern "C" {

struct lal_cp_set_t {
    uint32_t rat;
    uint32_t state;
    uint8_t type;
    uint8_t reserved[3];
    uint32_t band;
};

struct lal_cp_monitor_t {
    uint32_t rat;
    uint32_t state;
    uint32_t power;
    uint32_t band;
};

struct lal_chipcfg_t {
    uint32_t structureSize;  // must be 864
    uint32_t ref_clk_uncertainty;
    uint32_t ref_clk_offset;
    uint32_t rf_misc_ctrl;
    uint32_t uart_baud_rate;
    uint32_t tracker_debug_mode;
    uint32_t aiding_configuration;
    uint32_t mems_data_configuration;
    uint32_t isp_test_config;
    uint32_t ip2_cal;
    uint32_t feature_config;
    uint32_t preRFCalPoke1Addr;
    uint32_t preRFCalPoke1Val;
    uint32_t reAidingInterval;
    uint16_t hibernation_threshold;
    uint16_t hibernation_early_wakeup;
    uint32_t cp_blanking_rat;
    uint32_t cp_blanking_state;
    lal_cp_set_t cp_blanking[3];
    lal_cp_monitor_t cp_monitor[3];
    uint32_t band_2fx_mode;
    uint16_t gf_unavailable_timer;
    uint16_t gf_unavailable_timeout;
    uint8_t gf_disable_low_power;
    uint8_t reserved_173;
    uint16_t max_lp_sleep_time;
    uint8_t num_trk_svs;
    uint8_t num_nav_svs;
    uint8_t cw_control_on_low_power;
    uint8_t reserved_179;
    uint32_t PowerTestMode;
    uint32_t TCconfig[LAL_CHIPCFG_TC_COUNT];
    uint32_t TCconfig_L5[LAL_CHIPCFG_TC_COUNT];
    uint32_t MONconfig[LAL_CHIPCFG_MON_COUNT];
    uint32_t MONDwellconfig[LAL_CHIPCFG_DWELL_COUNT];
    uint16_t ref_clk_warmup_delay_gnss;
    uint16_t GNSS_const_constraint;
    uint16_t ref_clk_mfg_week;
    uint16_t ref_clk_XO_Temp_Center;
    uint16_t io_pin_sw_functions;
    int16_t ref_clk_XO_coef[4];
    uint16_t io_pin_config[10];
    uint8_t io_hs_ds;
    uint8_t ref_clk_control;
    uint8_t io_pin_sclk_select;
    uint8_t io_pin_eit_wake_setting;
    uint16_t ldo_options;
    uint8_t io_options;
    uint8_t uart_hw_fc;
    uint8_t misc_ext_lna_enable;
    uint8_t misc_voltage_control;
    uint8_t misc_trec_control;
    uint8_t misc_sensor_i2cSpeed;
    uint8_t misc_qos;
    uint8_t sleep_policy;
    uint8_t wake_policy;
    uint8_t wake_to1;
    uint8_t wake_wt1;
    uint8_t wake_wt2;
    uint8_t GNSS_primary_const;
    uint8_t reserved_573[3];
    uint32_t GNSS_gps_L5_enabled_sats;
    uint8_t epda_debug;
    uint8_t reserved_581;
    uint16_t dcxo_tune_value;
    uint16_t dcxo_inflection_point;
    uint8_t dcxo_crystal_type;
    uint8_t Param_index[LAL_CHIPCFG_PARAM_COUNT];
    uint8_t customer;
    uint8_t product_model;
    uint8_t sales_region;
    uint8_t sgee_early_expiration_days;
    uint8_t sgee_allow_request;
    uint8_t dcxo_fcal;
    uint8_t cw_mode_switch;
    uint8_t cw_wideband_scan;
    uint8_t rf_chip_override;
    uint8_t restart_flag;  // set by code load
    uint8_t reserved_647;
    uint16_t navCtxOptions;
    uint16_t path_delay_flags;
    uint8_t reserved_652[4];
    int32_t path_delay_glo_8fx_cm[LAL_CHIPCFG_PATH_DELAYS];
    int32_t path_delay_glo_12fx_cm[LAL_CHIPCFG_PATH_DELAYS];
    uint8_t reserved_768[2];
    uint16_t path_delay_bds_4fx_cm;
    uint8_t reserved_772[10];
    uint8_t gyro_est_hdg_output;
    uint8_t mailbox_disabled;
    uint32_t os_metrics_logging_hz;
    uint16_t codephase_bias_prenav;
    uint16_t codephase_bias_postnav;
    uint16_t watchdog_period;
    uint8_t reserved_794[2];
    uint32_t rfic_reset_gpio;
    uint8_t geodetic_ref_frame;
    uint8_t dsp_memdump_enable;
    uint16_t dvfs_static_config;
    uint16_t isp_lpf_config;
    uint8_t reserved_806[2];
    uint32_t vdr_high_end_distance;
    uint32_t vdr_low_end_distance;
    uint32_t vdr_high_end_time;
    uint32_t vdr_low_end_time;
    uint32_t cw_nf_enable;
    uint32_t cw_nf0[3];  // I coefficient, Q coefficient, bandwidth coefficient
    uint32_t cw_nf1[3];
    uint8_t ism_playback_enable;
    uint8_t reserved_853;
    uint16_t swim_threshold;
    uint16_t swim_timeout;
    uint16_t swim_delay;
    uint16_t running_threshold;
    uint8_t reserved_862[2];
};

// The default image (every byte the field table does not set is zero).
extern const lal_chipcfg_t kLalChipcfgDefault;

// Points at the host configuration's block once LAL_Start has prepared it.
extern lal_chipcfg_t* pLALchipcfg;

// Default image, configured keys, then the data port's baud rate and flow control.
void lal_chipcfg_generate(lal_chipcfg_t* block);
// Applies every configured key to `block`; absent keys leave their fields alone. Also run
// over a block taken from a patch, so configured keys win over the patch.
void chip_config_parser(lal_chipcfg_t* block);
// Logs the host configuration's block at level 5, one line per field and array entry.
void dump_chip_cfg_to_log(void);

}  // extern "C"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the chip reads the block little-endian; a big-endian host needs byte swapping here"
#endif

// The chip reads these offsets; a change here is a change of the chip-facing format.
#define LAL_CHIPCFG_AT(field, offset) static_assert(offsetof(lal_chipcfg_t, field) == (offset), #field)
LAL_CHIPCFG_AT(structureSize, 0);
LAL_CHIPCFG_AT(ref_clk_uncertainty, 4);
LAL_CHIPCFG_AT(ref_clk_offset, 8);
LAL_CHIPCFG_AT(rf_misc_ctrl, 12);
LAL_CHIPCFG_AT(uart_baud_rate, 16);
LAL_CHIPCFG_AT(tracker_debug_mode, 20);
LAL_CHIPCFG_AT(aiding_configuration, 24);
LAL_CHIPCFG_AT(mems_data_configuration, 28);
LAL_CHIPCFG_AT(isp_test_config, 32);
LAL_CHIPCFG_AT(ip2_cal, 36);
LAL_CHIPCFG_AT(feature_config, 40);
LAL_CHIPCFG_AT(preRFCalPoke1Addr, 44);
LAL_CHIPCFG_AT(preRFCalPoke1Val, 48);
LAL_CHIPCFG_AT(reAidingInterval, 52);
LAL_CHIPCFG_AT(hibernation_threshold, 56);
LAL_CHIPCFG_AT(hibernation_early_wakeup, 58);
LAL_CHIPCFG_AT(cp_blanking_rat, 60);
LAL_CHIPCFG_AT(cp_blanking_state, 64);
LAL_CHIPCFG_AT(cp_blanking[0].rat, 68);
LAL_CHIPCFG_AT(cp_blanking[0].state, 72);
LAL_CHIPCFG_AT(cp_blanking[0].type, 76);
LAL_CHIPCFG_AT(cp_blanking[0].band, 80);
LAL_CHIPCFG_AT(cp_blanking[1].rat, 84);
LAL_CHIPCFG_AT(cp_blanking[1].type, 92);
LAL_CHIPCFG_AT(cp_blanking[2].rat, 100);
LAL_CHIPCFG_AT(cp_blanking[2].band, 112);
LAL_CHIPCFG_AT(cp_monitor[0].rat, 116);
LAL_CHIPCFG_AT(cp_monitor[0].band, 128);
LAL_CHIPCFG_AT(cp_monitor[1].rat, 132);
LAL_CHIPCFG_AT(cp_monitor[2].rat, 148);
LAL_CHIPCFG_AT(cp_monitor[2].band, 160);
LAL_CHIPCFG_AT(band_2fx_mode, 164);
LAL_CHIPCFG_AT(gf_unavailable_timer, 168);
LAL_CHIPCFG_AT(gf_unavailable_timeout, 170);
LAL_CHIPCFG_AT(gf_disable_low_power, 172);
LAL_CHIPCFG_AT(max_lp_sleep_time, 174);
LAL_CHIPCFG_AT(num_trk_svs, 176);
LAL_CHIPCFG_AT(num_nav_svs, 177);
LAL_CHIPCFG_AT(cw_control_on_low_power, 178);
LAL_CHIPCFG_AT(PowerTestMode, 180);
LAL_CHIPCFG_AT(TCconfig, 184);
LAL_CHIPCFG_AT(TCconfig[11], 228);
LAL_CHIPCFG_AT(TCconfig_L5, 232);
LAL_CHIPCFG_AT(TCconfig_L5[11], 276);
LAL_CHIPCFG_AT(MONconfig, 280);
LAL_CHIPCFG_AT(MONconfig[49], 476);
LAL_CHIPCFG_AT(MONDwellconfig, 480);
LAL_CHIPCFG_AT(MONDwellconfig[8], 512);
LAL_CHIPCFG_AT(ref_clk_warmup_delay_gnss, 516);
LAL_CHIPCFG_AT(GNSS_const_constraint, 518);
LAL_CHIPCFG_AT(ref_clk_mfg_week, 520);
LAL_CHIPCFG_AT(ref_clk_XO_Temp_Center, 522);
LAL_CHIPCFG_AT(io_pin_sw_functions, 524);
LAL_CHIPCFG_AT(ref_clk_XO_coef, 526);
LAL_CHIPCFG_AT(io_pin_config, 534);
LAL_CHIPCFG_AT(io_pin_config[9], 552);
LAL_CHIPCFG_AT(io_hs_ds, 554);
LAL_CHIPCFG_AT(ref_clk_control, 555);
LAL_CHIPCFG_AT(io_pin_sclk_select, 556);
LAL_CHIPCFG_AT(io_pin_eit_wake_setting, 557);
LAL_CHIPCFG_AT(ldo_options, 558);
LAL_CHIPCFG_AT(io_options, 560);
LAL_CHIPCFG_AT(uart_hw_fc, 561);
LAL_CHIPCFG_AT(misc_ext_lna_enable, 562);
LAL_CHIPCFG_AT(misc_voltage_control, 563);
LAL_CHIPCFG_AT(misc_trec_control, 564);
LAL_CHIPCFG_AT(misc_sensor_i2cSpeed, 565);
LAL_CHIPCFG_AT(misc_qos, 566);
LAL_CHIPCFG_AT(sleep_policy, 567);
LAL_CHIPCFG_AT(wake_policy, 568);
LAL_CHIPCFG_AT(wake_to1, 569);
LAL_CHIPCFG_AT(wake_wt1, 570);
LAL_CHIPCFG_AT(wake_wt2, 571);
LAL_CHIPCFG_AT(GNSS_primary_const, 572);
LAL_CHIPCFG_AT(GNSS_gps_L5_enabled_sats, 576);
LAL_CHIPCFG_AT(epda_debug, 580);
LAL_CHIPCFG_AT(dcxo_tune_value, 582);
LAL_CHIPCFG_AT(dcxo_inflection_point, 584);
LAL_CHIPCFG_AT(dcxo_crystal_type, 586);
LAL_CHIPCFG_AT(Param_index, 587);
LAL_CHIPCFG_AT(Param_index[49], 636);
LAL_CHIPCFG_AT(customer, 637);
LAL_CHIPCFG_AT(product_model, 638);
LAL_CHIPCFG_AT(sales_region, 639);
LAL_CHIPCFG_AT(sgee_early_expiration_days, 640);
LAL_CHIPCFG_AT(sgee_allow_request, 641);
LAL_CHIPCFG_AT(dcxo_fcal, 642);
LAL_CHIPCFG_AT(cw_mode_switch, 643);
LAL_CHIPCFG_AT(cw_wideband_scan, 644);
LAL_CHIPCFG_AT(rf_chip_override, 645);
LAL_CHIPCFG_AT(restart_flag, 646);
LAL_CHIPCFG_AT(navCtxOptions, 648);
LAL_CHIPCFG_AT(path_delay_flags, 650);
LAL_CHIPCFG_AT(path_delay_glo_8fx_cm, 656);
LAL_CHIPCFG_AT(path_delay_glo_8fx_cm[13], 708);
LAL_CHIPCFG_AT(path_delay_glo_12fx_cm, 712);
LAL_CHIPCFG_AT(path_delay_glo_12fx_cm[13], 764);
LAL_CHIPCFG_AT(path_delay_bds_4fx_cm, 770);
LAL_CHIPCFG_AT(gyro_est_hdg_output, 782);
LAL_CHIPCFG_AT(mailbox_disabled, 783);
LAL_CHIPCFG_AT(os_metrics_logging_hz, 784);
LAL_CHIPCFG_AT(codephase_bias_prenav, 788);
LAL_CHIPCFG_AT(codephase_bias_postnav, 790);
LAL_CHIPCFG_AT(watchdog_period, 792);
LAL_CHIPCFG_AT(rfic_reset_gpio, 796);
LAL_CHIPCFG_AT(geodetic_ref_frame, 800);
LAL_CHIPCFG_AT(dsp_memdump_enable, 801);
LAL_CHIPCFG_AT(dvfs_static_config, 802);
LAL_CHIPCFG_AT(isp_lpf_config, 804);
LAL_CHIPCFG_AT(vdr_high_end_distance, 808);
LAL_CHIPCFG_AT(vdr_low_end_distance, 812);
LAL_CHIPCFG_AT(vdr_high_end_time, 816);
LAL_CHIPCFG_AT(vdr_low_end_time, 820);
LAL_CHIPCFG_AT(cw_nf_enable, 824);
LAL_CHIPCFG_AT(cw_nf0, 828);
LAL_CHIPCFG_AT(cw_nf1, 840);
LAL_CHIPCFG_AT(ism_playback_enable, 852);
LAL_CHIPCFG_AT(swim_threshold, 854);
LAL_CHIPCFG_AT(swim_timeout, 856);
LAL_CHIPCFG_AT(swim_delay, 858);
LAL_CHIPCFG_AT(running_threshold, 860);
#undef LAL_CHIPCFG_AT
static_assert(sizeof(lal_chipcfg_t) == LAL_CHIPCFG_SIZE, "the chip reads 864 bytes");
