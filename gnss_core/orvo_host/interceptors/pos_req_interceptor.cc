// "pos_req": a position request never reaches the chip as it is; it is split into the two
// messages the chip takes (OSP 101/3, then OSP 101/4), which follow it through the hooks.
#include <string.h>

#include "codec/osp_messages.h"
#include "interceptors/lal_interceptor.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

constexpr uint16_t kPosReqMsgid = 357;   // OSP 101/1
constexpr uint16_t kPosReq3Msgid = 869;  // OSP 101/3
constexpr uint16_t kPosReq4Msgid = 1125; // OSP 101/4

lal_chip_interceptor_t g_pos_req = {"pos_req", pos_req_intercept_from_user, nullptr, nullptr};

}  // namespace

extern "C" {

int initialize_pos_interceptor(void) { return lal_host_services()->add_interceptor(&g_pos_req); }

bool pos_req_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_OSP || msgid != kPosReqMsgid) return false;
    osp_pos_req_t req;
    if (!lal_interceptor_decode(frame, length, proto, msgid, &req, sizeof req)) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "POS REQ Interceptor : invalid KAXO_MSG_QTD_PS_POS_REQ msg");
        return false;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "POS REQ Interceptor got KAXO_MSG_QTD_PS_POS_REQ msg");
    osp_pos_req_3_t first;
    memset(&first, 0, sizeof first);
    first.field1 = req.field2;
    first.field2 = req.field3;
    first.field3 = req.field4;
    first.field4 = req.field5;
    lal_host_services()->send_betp(&first, sizeof first, KAXO_PARSER_OSP, kPosReq3Msgid);
    osp_pos_req_4_t second;
    memset(&second, 0, sizeof second);
    second.field1 = req.field1;
    second.field2 = req.field9;
    second.field3 = req.field10;
    second.field4 = req.field11;
    lal_host_services()->send_betp(&second, sizeof second, KAXO_PARSER_OSP, kPosReq4Msgid);
    return true;
}

}  // extern "C"
