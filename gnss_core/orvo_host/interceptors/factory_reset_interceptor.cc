// "FactoryReset": an initialize message that asks for a factory reset (reset-configuration
// bit 0x08 or 0x40) reaches the chip as the one-byte COMMON factory-reset message instead.
#include "codec/osp_messages.h"
#include "interceptors/lal_interceptor.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

constexpr uint16_t kInitializeMsgid = 0xFF80;  // OSP 128/255
constexpr uint16_t kFactoryResetMsgid = 384;   // COMMON 128/1
constexpr uint8_t kResetBits = 0x08 | 0x40;

lal_chip_interceptor_t g_factory_reset = {"FactoryReset", factory_reset_intercept_from_user, nullptr, nullptr};

}  // namespace

extern "C" {

int initialize_factory_reset_interceptor(void) { return lal_host_services()->add_interceptor(&g_factory_reset); }

bool factory_reset_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_OSP || msgid != kInitializeMsgid) return false;
    osp_initialize_t init;
    if (!lal_interceptor_decode(frame, length, proto, msgid, &init, sizeof init)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "FactoryReset interceptor : invalid KAXO_MSG_QTD_INITIALIZE msg");
        return false;
    }
    if (!(init.reset_config & kResetBits)) return false;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Converted KAXO_MSG_QTD_INITIALIZE to BETP_COMMON_FACTORY_RESET");
    common_factory_reset_t reset = {0};
    lal_host_services()->send_betp(&reset, sizeof reset, KAXO_PARSER_COMMON, kFactoryResetMsgid);
    return true;
}

}  // extern "C"
