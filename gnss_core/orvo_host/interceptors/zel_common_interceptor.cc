// "ZelPeekPoke" (chip driver) and "SLIM_SPI" (CHPP and slim SPI): a user's peek, poke and
// boot-loader command requests never reach the chip as messages; the host runs them on the
// device connection's boot-loader commands and answers the users. A factory reset still goes
// to the chip, and the layer reloads it.
#include "codec/osp_messages.h"
#include "config/lal_chip_types.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_common.h"
#include "zelmar/zel_fault.h"

namespace {

constexpr uint16_t kPeekReqMsgid = 3;        // COMMON 3/0
constexpr uint16_t kPokeReqMsgid = 5;        // COMMON 5/0
constexpr uint16_t kBlcReqMsgid = 9;         // COMMON 9/0
constexpr uint16_t kFactoryResetMsgid = 384;  // COMMON 128/1

// Every COMMON structure fits: the largest (fault report) is 1032 bytes.
union common_request_t {
    common_peek_req_t peek;
    common_poke_req_t poke;
    common_blc_req_t blc;
    common_fault_report_t largest;
};

// Filled by initialize_zelmar_proto_common: the device-error callback follows the chip type.
lal_chip_interceptor_t g_zel_peek_poke = {"ZelPeekPoke", nullptr, nullptr, nullptr};
lal_chip_interceptor_t g_slim_spi = {"SLIM_SPI", slim_spi_intercept_from_user, nullptr, slim_spi_device_error};

bool intercept_common(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid, bool slim) {
    if (proto != KAXO_PARSER_COMMON) return false;
    common_request_t request;
    if (!lal_interceptor_decode(frame, length, proto, msgid, &request, sizeof request)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ZEL Common interceptor : invalid COMMON msg %x", msgid);
        return false;
    }
    switch (msgid) {
        case kPeekReqMsgid:
            if (slim) return false;
            zel_handle_peek_req(&request.peek);
            return true;
        case kPokeReqMsgid:
            if (slim) return false;
            zel_handle_poke_req(&request.poke);
            return true;
        case kBlcReqMsgid:
            if (slim)
                slim_spi_handle_blc_req(&request.blc);
            else
                handleCommonBlcReq(&request.blc);
            return true;
        case kFactoryResetMsgid:
            log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL Factory Reset");
            lal_host_services()->change_state(LAL_STATE_FACTORY_RESET);
            return false;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

int initialize_zelmar_proto_common(void) {
    g_zel_peek_poke.from_user = zel_common_intercept_from_user;
    g_zel_peek_poke.device_error =
        use_mb_reg(lal_host_services()->device_opstate()->chip_type) ? T003_T004_device_error : zelmar_device_error;
    return lal_host_services()->add_interceptor(&g_zel_peek_poke);
}

int initialize_slim_spi_proto_common(void) { return lal_host_services()->add_interceptor(&g_slim_spi); }

bool zel_common_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return intercept_common(frame, length, proto, msgid, false);
}

bool slim_spi_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return intercept_common(frame, length, proto, msgid, true);
}

}  // extern "C"
