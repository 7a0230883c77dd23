// The chip's real-time clock against the host's boot-time clock: the RTC frequency once,
// then three latches, each bracketed by the host clock; the latch with the smallest
// uncertainty wins. On the shared-memory transports the IPC layer times the command itself
// (closer to the CP than this caller can), and that measurement is preferred when it
// belongs to the latch just read.
#include <string.h>

#include "util/log/lal_log.h"
#include "util/posix/posix_pcie_utils.h"
#include "util/time_util.h"
#include "zelmar/zel_common.h"

namespace {

constexpr uint16_t kBlcLatchRtc = 35;
constexpr uint16_t kBlcRtcFrequency = 36;
constexpr int kLatches = 3;
// No measured uncertainty reaches this bound.
constexpr uint64_t kNoUncertainty = 0xFFFFFFFF80000000ull;

struct host_time_t {
    uint32_t high, low;
    uint64_t us() const { return static_cast<uint64_t>(high) << 32 | low; }
};

host_time_t now() {
    host_time_t t;
    t.low = SynTimeGet(&t.high);
    return t;
}

}  // namespace

extern "C" {

bool zelmar_common_get_rtc(int32_t* rtc_latch, float* rtc_freq, uint64_t* time_ns, uint64_t* unc_ns) {
    if (!rtc_latch || !rtc_freq || !time_ns || !unc_ns) return false;
    host_time_t t1 = now();
    const int32_t frequency_word = zelmar_send_blc(kBlcRtcFrequency, 0, 0, 0);
    host_time_t t2 = now();
    memcpy(rtc_freq, &frequency_word, sizeof *rtc_freq);
    log_uni_text_stated_source_util(LAL_LOG_INFO,
                                    "%s: GET_RTC_FREQ: tsHMs1=%u tsLMs1=%u tsHMs2=%u tsLMs2=%u rtcFreq=%f",
                                    "zelmar_common_get_rtc", t1.high, t1.low, t2.high, t2.low,
                                    static_cast<double>(*rtc_freq));
    if (frequency_word == 0) return false;

    *time_ns = 0;
    *rtc_latch = 0;
    uint64_t best = kNoUncertainty;
    for (int i = 0; i < kLatches; i++) {
        pcie_clear_saved_rtc_time();
        t1 = now();
        const int32_t latch = zelmar_send_blc(kBlcLatchRtc, 0, 0, 0);
        t2 = now();
        uint32_t saved_latch = 0;
        uint64_t saved_time = 0, saved_unc = 0;
        pcie_get_saved_rtc_time(&saved_latch, &saved_time, &saved_unc);
        uint64_t time = (t1.us() + t2.us()) * 1000u / 2u;
        uint64_t unc = (t2.us() - t1.us()) * 1000u / 2u;
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: unc=%lld, saved_unc=%lld, d=%lld", "zelmar_common_get_rtc",
                                        static_cast<long long>(unc), static_cast<long long>(saved_unc),
                                        static_cast<long long>(unc - saved_unc));
        // Only a transport that timed this latch has saved a time: on the chip driver the
        // cleared record (latch 0, time 0) must not pass for a measurement of a 0 latch.
        if (static_cast<uint32_t>(latch) == saved_latch && saved_time != 0) {
            time = saved_time;
            unc = saved_unc;
        }
        if (unc < best) {
            *rtc_latch = latch;
            *time_ns = time;
            *unc_ns = unc;
            best = unc;
        }
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: GET_RTC: *pRtcL=%d, *pTime=%lld, *pUnc=%lld",
                                    "zelmar_common_get_rtc", *rtc_latch, static_cast<long long>(*time_ns),
                                    static_cast<long long>(*unc_ns));
    return true;
}

}  // extern "C"
