// The router's records that the folders below the LAL share with it: a local user's
// registration, a received message on its way to the users, and a chip interceptor (the
// router's functions: lal/lal_router.h; the lower folders reach them through the host
// services, util/host/lal_host_services.h).
#pragma once

#include <stdint.h>

#include "util/host/lal_opstate.h"

struct xport_t;

extern "C" {

struct lal_user_account_t;  // what a remote user has queued (lal/lal_router_internal.h)

typedef void (*lal_opstate_cb_t)(const tBETP_COMMON_OPSTATE_tag* opstate);
typedef void (*lal_osp_cb_t)(const void* data, uint32_t length, uint16_t msgid);
typedef void (*lal_betp_cb_t)(const void* data, uint32_t length, unsigned proto, uint16_t msgid);

// What a local user hands to LAL_Register; copied into the user record.
struct lal_registration_t {
    const char* name;
    lal_opstate_cb_t opstate_cb;
    lal_osp_cb_t osp_cb;
    lal_betp_cb_t betp_cb;
};

struct lal_rx_msg_t {
    uint32_t proto;
    uint16_t msgid;
    void* data;  // decoded structure, owned copy
    uint16_t length;
    int32_t sequence;   // BETP_SEQ_NONE when none
    xport_t* source;    // the remote user's XPORT it came from; null for the device and local senders
    uint8_t from_device;  // decoded as device output: re-encoded for the users the same way
    lal_user_account_t* account;  // the remote user that queued it, charged for it; or null
};

// The interceptor record (interceptors/lal_interceptor.h describes the hooks).
struct lal_chip_interceptor_t {
    const char* name;
    bool (*from_user)(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
    bool (*from_chip)(lal_rx_msg_t* item);
    void (*device_error)(const char* text);
};

}  // extern "C"
