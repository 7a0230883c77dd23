// "Pellam" (UART): a factory reset a user sends is also a device error, so the layer reloads
// the chip after the reset reaches it; a legacy fault report from the chip is a hard fault.
// Every chip message also feeds the UART's baseband-response line handling. The SPI
// interceptor's transmit hook is the same factory-reset rule.
#include <stddef.h>

#include "codec/osp_messages.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

constexpr uint16_t kLegacyFaultMsgid = 8;     // COMMON 8/0
constexpr uint16_t kFactoryResetMsgid = 384;  // COMMON 128/1

lal_chip_interceptor_t g_pellam = {"Pellam", pellam_intercept_from_user, pellam_intercept_from_chip, nullptr};

// The frame is written to the chip in every case.
bool factory_reset_is_device_error(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_COMMON || msgid != kFactoryResetMsgid) return false;
    common_factory_reset_t reset;
    if (lal_interceptor_decode(frame, length, proto, msgid, &reset, sizeof reset))
        lal_host_services()->device_error("Commanded Factory Reset");
    else
        log_uni_text_stated_source_util(LAL_LOG_ERR, "FactoryReset interceptor : invalid KAXO_MSG_QTD_INITIALIZE msg");
    return false;
}

}  // namespace

extern "C" {

int initialize_pellam_interceptors(void) { return lal_host_services()->add_interceptor(&g_pellam); }

bool pellam_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return factory_reset_is_device_error(frame, length, proto, msgid);
}

bool spi_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return factory_reset_is_device_error(frame, length, proto, msgid);
}

bool pellam_intercept_from_chip(lal_rx_msg_t* item) {
    if (!item) return false;
    if (item->proto == KAXO_PARSER_COMMON && item->msgid == kLegacyFaultMsgid) {
        // The fault address is the report's third word; a report cut before it names none.
        uint32_t address = 0;
        if (item->data && item->length >= offsetof(common_legacy_fault_t, word3))
            address = static_cast<const common_legacy_fault_t*>(item->data)->word2;
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "Hardfault at 0x%08x!", address);
        lal_host_services()->device_error("Hard fault");
    }
    lal_host_services()->uart_bbresp(item->data, item->length, item->proto, item->msgid);
    return false;
}

}  // extern "C"
