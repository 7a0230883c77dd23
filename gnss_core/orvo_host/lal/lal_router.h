// The LAL router: the switchboard between the device connection and the users. Local users
// are code in this library with callbacks; remote users are peers on XPORT connections
// (accepted on the configured user ports, or made by the logging setup). Producers on any
// thread only queue and wake the state thread; every drain, user change and fan-out runs on
// the state thread, one bounded pass per wake-up (lal_router_process_pending).
#pragma once

#include <stdint.h>

#include "betp/betp_helper.h"
#include "betp/betp_send.h"
#include "config/lal_filter.h"
#include "util/host/lal_opstate.h"
#include "util/host/lal_router_records.h"
#include "util/xport/xport.h"

#define LAL_ROUTER_MAX_ITEM 0x2FFF   // largest transmit or receive item, in bytes
#define LAL_ROUTER_ITEMS_PER_PASS 1024
#define LAL_USER_FLAG_LOCAL 0x01
// Bytes a remote user may have waiting in the router's queues (its messages to the device and
// to the other users, counted as allocated). Past it, its reader stops reading until the state
// thread has caught up: the peer is throttled by its own socket, nobody else waits for it.
#define LAL_ROUTER_USER_QUEUE_BYTES (256 * 1024)
// Bytes a remote user's connection keeps beyond its socket's own buffer while the user reads
// behind a burst; a user that lets more pile up does not read and is dropped.
#define LAL_ROUTER_USER_SEND_BACKLOG (256 * 1024)

extern "C" {

// A user lives from its registration until the state thread has taken it out of the arrays
// and every other thread that held it (a registering thread, the direct log write) has let
// go; only the state thread frees it.
struct lal_registered_user_t {
    uint8_t flags;                // LAL_USER_FLAG_LOCAL
    lal_registration_t local;     // local users
    betp_helper_t* reader;        // remote users: owned
    xport_t* xport;               // remote users: owned
    lal_filter_t* filter;         // owned
    uint8_t leaving;              // set once, by the first removal request (atomic access)
    int32_t pins;                 // threads besides the state thread holding it (router's pin lock)
    lal_user_account_t* account;  // remote users: one reference
};

struct lal_tx_msg_t {
    uint8_t* frame;  // owned copy
    uint32_t length;
    unsigned proto;
    uint16_t msgid;
    lal_user_account_t* account;  // the remote user that queued it, charged for it; or null
};

lal_registered_user_t* LAL_Register(const lal_registration_t* registration, lal_filter_t* filter);
void LAL_Unregister(lal_registered_user_t* user);
void LAL_UnregisterRemoteUsers(void);
lal_registered_user_t* LAL_Register_XPORT_Connection(xport_connection_t* connection);
lal_registered_user_t* lal_register_connection(xport_connection_t* connection);
lal_registered_user_t* lal_register_ism_connection(xport_connection_t* connection);
int lal_router_add_chip_interceptor(lal_chip_interceptor_t* interceptor);  // 1 when added
void lal_router_remove_chip_interceptor(lal_chip_interceptor_t* interceptor);
// The registered interceptors in order (null past the end).
const lal_chip_interceptor_t* lal_router_interceptor_at(uint32_t index);
void lal_servers_create(void);
void lal_servers_destroy(void);

// Sending. The int results are 1 when the message was queued (for the device or the users).
// Encode, frame and queue (lal_router_send.cc): the catalogue protocols 0-3 are encoded straight
// into frame offset 8 and framed in place with the device link's check mode (2 on an SPI or
// slim-SPI device port, else 0); protocol 4 frames the bytes unchanged in mode 1, 5 and above
// in mode 0. frame_out must hold BETP_FRAME_BUFFER bytes; a message whose frame would not fit
// fails with 0x4202.
typedef int (*betp_send_fn)(const uint8_t* frame, uint32_t frame_length, unsigned protocol, uint16_t msgid);
int betp_encode_for_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         unsigned direction, uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence);
// The same into a frame buffer of `capacity` bytes (at most BETP_FRAME_MAX are used).
int betp_encode_for_send_in(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                            unsigned direction, uint8_t* frame_out, uint32_t capacity, uint32_t* frame_length_out,
                            int32_t sequence);
// Encodes into a buffer of its own (no sequence number) and hands the frame to `send`;
// returns the encoding result.
int betp_encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         betp_send_fn send, unsigned direction);
// The same for a message whose frame may take the whole 16-bit payload length (a boot
// loader's data chunk), which the 64 KiB buffer cannot hold.
int betp_encode_and_send_large(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                               betp_send_fn send, unsigned direction);
// The writer's check mode for a device data-port type: 2 for SPI (8) and slim SPI (10).
uint8_t betp_check_mode_for_port(int port_type);
// The device data-port type of the host configuration.
int betp_device_port_type(void);

int LAL_SendBETP(const void* data, int length, unsigned proto, uint16_t msgid);
int LAL_SendOSP(const void* data, int length, uint16_t msgid);
int lal_SendBETPToDevice(const void* data, int length, unsigned proto, uint16_t msgid);
int lal_router_tx_queue_internal(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
// The same for a code-load request, whose frame (a boot loader's data chunk: up to
// BETP_FRAME_MAX bytes) may exceed the item limit that holds for all other traffic.
int lal_router_tx_queue_codeload(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
int lal_SendBETPToUsers(const void* data, int length, unsigned proto, uint16_t msgid);
int lal_SendBETPToUsersEx(const void* data, int length, unsigned proto, uint16_t msgid, xport_t* source,
                          int32_t sequence);
// The device reader's path to the users (lal_SendBETPToUsersEx for a decoded device message).
int lal_router_queue_device_message(const void* data, int length, unsigned proto, uint16_t msgid, int32_t sequence);
int lal_ruser_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t source);
int lal_ism_ruser_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t source);
// True when the catalogue lists the message only among the chip's output messages.
bool lal_router_output_only(unsigned proto, uint16_t msgid);

// Op-state.
tBETP_COMMON_OPSTATE_tag* lal_Get_Device_Opstate(void);
void lal_router_opstate(bool enabled);
void lal_router_send_opstate(lal_registered_user_t* user);
uint8_t LAL_GetChipType(void);
uint32_t LAL_GetDeviceHWID(void);
uint32_t LAL_GetDeviceROMSWID(void);

// Queries.
int LAL_GetPendingTxSize(void);
int LAL_GetPendingRxSize(void);
int LAL_GetMaxPendingRxSize(void);
void LAL_ResetMaxPendingRxSize(void);
lal_filter_t* lal_Get_Filter(lal_registered_user_t* user);
xport_connection_t* lal_Get_XPORTConnection(lal_registered_user_t* user);
xport_connection_t* lal_Get_XPORTFileWriterConnection(void);
void flush_user_xports(void);
// The log sink's direct write into the file writer: 1 when written and flushed.
int lal_router_write_file_writer(const void* record, uint32_t length);

// The device filter (null when the device type is 1).
void lal_router_set_device_filter(lal_filter_t* filter);
lal_filter_t* lal_router_device_filter(void);

// Errors and lifecycle.
void lal_device_error(const char* text);
int lal_router_init(void);
void lal_router_shutdown(void);
bool lal_router_initialised(void);
void lal_router_process_pending(bool wait_for_device_opstate);
bool lal_router_rx2users(lal_rx_msg_t* item);
// Frees a receive item the router queued (its record and data are one block).
void lal_rx_msg_free(lal_rx_msg_t* item);

}  // extern "C"
