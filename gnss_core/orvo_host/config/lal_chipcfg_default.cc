// The default chip configuration block: the values the chip starts from when neither a patch
// nor a configuration key says otherwise. Built once at compile time; every byte not set
// here is zero.

#include "config/lal_chipcfg.h"

namespace {

constexpr uint32_t kNoRat = 0xFFFF;  // no radio access technology selected
constexpr uint32_t kMonitorState = 2;
constexpr uint32_t kMonitorPower = 100;
constexpr uint32_t kDwellTriple[3] = {0x2FF4B, 0x1A80, 250};  // dwell, threshold, delta-f

constexpr lal_chipcfg_t make_default() {
    lal_chipcfg_t b{};
    b.structureSize = LAL_CHIPCFG_SIZE;
    b.ref_clk_uncertainty = 2500;
    b.ref_clk_offset = 96250;
    b.uart_baud_rate = 460800;
    b.aiding_configuration = 0x2004F;
    b.mems_data_configuration = 5;
    b.isp_test_config = 0x28242C22;
    b.feature_config = 0x800;
    b.reAidingInterval = 1;
    b.hibernation_threshold = 8;
    b.hibernation_early_wakeup = 3;
    b.cp_blanking_rat = kNoRat;
    for (auto& set : b.cp_blanking) set.rat = kNoRat;
    for (auto& mon : b.cp_monitor) {
        mon.rat = kNoRat;
        mon.state = kMonitorState;
        mon.power = kMonitorPower;
    }
    b.gf_unavailable_timeout = 60;
    b.max_lp_sleep_time = 60;
    for (int i = 0; i < LAL_CHIPCFG_DWELL_COUNT; i++) b.MONDwellconfig[i] = kDwellTriple[i % 3];
    b.ref_clk_warmup_delay_gnss = 0x3FF;
    b.GNSS_const_constraint = 0x3F;
    b.io_pin_sw_functions = 5;
    b.io_pin_config[3] = 0x12;
    b.io_pin_config[4] = 0x12;
    b.io_hs_ds = 0xFF;
    b.ref_clk_control = 0x20;
    b.io_options = 1;
    b.misc_ext_lna_enable = 1;
    b.misc_voltage_control = 4;
    b.misc_qos = 3;
    b.sleep_policy = 1;
    b.wake_policy = 1;
    b.wake_to1 = 200;
    b.wake_wt1 = 50;
    b.wake_wt2 = 50;
    for (auto& p : b.Param_index) p = 3;
    b.sgee_early_expiration_days = 1;
    b.sgee_allow_request = 1;
    b.navCtxOptions = 3;
    b.os_metrics_logging_hz = 1;
    b.codephase_bias_prenav = 100;
    b.codephase_bias_postnav = 845;
    b.watchdog_period = 1800;
    b.dsp_memdump_enable = 1;
    b.vdr_high_end_distance = 300;
    b.vdr_low_end_distance = 300;
    b.vdr_high_end_time = 60;
    b.vdr_low_end_time = 60;
    b.swim_timeout = 250;
    b.swim_delay = 25;
    b.running_threshold = 1;
    return b;
}

}  // namespace

extern "C" {

constexpr lal_chipcfg_t kLalChipcfgDefault = make_default();

}  // extern "C"
