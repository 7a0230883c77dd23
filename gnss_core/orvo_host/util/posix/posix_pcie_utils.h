// The modem's shared-memory IPC node: the SIT command messages between the library and the
// CP (power, reset, boot count, firmware load, memory copy, fault notification, boot
// commands) and the shared-memory window through which images and CP memory travel. One
// context per process; the CHPP and slim-SPI transports create it on their PCIe device.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "util/posix/posix_sel_abortable.h"
#include "util/threaded_list.h"

#define PCIE_MAX_MESSAGE 256          // bytes of one SIT message and of one read
#define PCIE_MAX_TRANSFER 0x400000u   // bytes of one copy through the window
#define PCIE_SHARED_WINDOW 0x200000u  // window offset used for CP-to-host copies
#define PCIE_RESPONSE_TIMEOUT_MS 2000

// Kernel interface of the IPC node.
#define GNSS_IOCTL_LOAD_GNSS_IMAGE 0x400C6F41u
#define GNSS_IOCTL_READ_GNSS_IMAGE 0x800C6F42u

// SIT message ids.
enum PcieMsgId : uint8_t {
    GNSS_INVALID_MSG = 0,
    GNSS_READ_RESET_COUNT = 1,
    GNSS_POWER_ON = 2,
    GNSS_RESET = 3,
    GNSS_RELEASE_RESET = 4,
    GNSS_LOAD_FIRMWARE = 5,
    GNSS_NOTIFY_FAULT = 6,
    GNSS_REQ_FAULT_INFO = 7,
    GNSS_COPY_CP2AP_SHARED_MEM = 8,
    GNSS_REQ_BCMD = 9,
    GNSS_MSG_COUNT = 10,
};

// Pending device-error status.
#define PCIE_STATUS_NONE 0
#define PCIE_STATUS_FAULT 1
#define PCIE_STATUS_CP_CRASH 2

extern "C" {

extern const char* const PcieMsgName[GNSS_MSG_COUNT];

struct pcie_ctx_t {
    int fd;
    uint8_t running;
    pthread_t read_thread;
    pthread_t device_error_thread;
    pthread_mutex_t device_error_lock;  // guards the status and the fault size
    pthread_cond_t device_error_cond;
    uint8_t status;                      // PCIE_STATUS_*
    pthread_mutex_t request_lock;        // a request and its response
    threaded_list_t responses;           // pcie_response_t, in arrival order
    select_abortable_t* sel;
    int32_t fault_size;                  // -1: no fault pending
    pthread_t device_error_tid;          // the device-error thread, once it runs
    uint8_t device_error_tid_set;
};

struct pcie_response_t {
    uint32_t length;
    uint8_t data[PCIE_MAX_MESSAGE];
};

// The record of ioctls 0x400C6F41 and 0x800C6F42.
struct pcie_image_ioctl_t {
    uint32_t size;
    uint32_t offset;  // 0 for a load
    const uint8_t* data;
};

struct pcie_image_t {
    uint32_t size;
    uint32_t load_address;
    const uint8_t* bytes;
};

// A boot command; `result` receives the CP's answer.
struct zelmar_blc_t {
    uint16_t flags;
    uint16_t command;
    uint32_t value1;
    uint32_t value2;
    uint32_t result;
};

pcie_ctx_t* pcie_init(const char* path);
void pcie_deinit(pcie_ctx_t* ctx);
int pcie_send_message(pcie_ctx_t* ctx, const uint8_t* request, int length, uint8_t* response_out);
int pcie_boot_count(pcie_ctx_t* ctx);
int pcie_power_on(pcie_ctx_t* ctx);
int pcie_assert_reset(pcie_ctx_t* ctx);
int pcie_release_reset(pcie_ctx_t* ctx);
int pcie_reboot(pcie_ctx_t* ctx);
int pcie_load_firmware_to_cp(pcie_ctx_t* ctx, uint32_t value, uint32_t load_address, uint32_t size);
bool pcie_load_firmware(pcie_ctx_t* ctx, const pcie_image_t* image);
int pcie_copy_cp_to_ap(pcie_ctx_t* ctx, uint32_t shared_offset, uint32_t cp_address, uint32_t size);
int pcie_copy_cp_to_ap_nonblocking(pcie_ctx_t* ctx, uint32_t shared_offset, uint32_t cp_address, uint32_t size);
int pcie_wait_for_cp_to_ap_response(pcie_ctx_t* ctx);
void pcie_set_mutex_locked(pcie_ctx_t* ctx, bool lock);
int pcie_read_gnss_image(pcie_ctx_t* ctx, uint8_t* output, uint32_t shared_offset, uint32_t size);
int pcie_read_firmware(pcie_ctx_t* ctx, uint8_t* output, uint32_t cp_address, uint32_t size);
int pcie_read_fault_data(pcie_ctx_t* ctx, uint8_t* output, int capacity);
int pcie_get_fault_size(pcie_ctx_t* ctx);
int pcie_send_blc(pcie_ctx_t* ctx, zelmar_blc_t* command);
bool pcie_check_crc(pcie_ctx_t* ctx, uint32_t cp_address, const uint8_t* data, uint32_t length);
void pcie_signal_cp_crash(pcie_ctx_t* ctx);
void pcie_get_saved_rtc_time(uint32_t* rtc_out, uint64_t* mid_time_out, uint64_t* half_round_trip_out);
void pcie_clear_saved_rtc_time(void);

// The read thread's message handler: the bytes it consumed from the front of `bytes`
// (0 when the message there is not complete yet).
int pcie_handle_message(pcie_ctx_t* ctx, const uint8_t* bytes, int length);

}  // extern "C"
