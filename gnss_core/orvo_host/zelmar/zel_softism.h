// Soft ISM stream receiver of the Zelmar chip family: the chip streams raw data of up to five
// channels into rings of 1 KiB blocks in the host-readable part of its DDR memory. The
// blocks reach the host two ways: the chip's block notification (raw protocol 4, id 1),
// which the "ZelSoftIsm" user answers, and a receive thread, started and stopped by the
// host's stream request (OSP 220/3), that polls the control block at the start of the DDR
// window. Every block range read goes to the raw ISM processor; the default one hands each
// block to the LAL users as a raw block record (raw protocol 4, id 0).
//
// All chip values (block numbers, counts, ring sizes, write positions) are outside input:
// block numbers are taken modulo the window, a ring that does not lie inside the window is
// skipped, and every range read lies inside its ring.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/posix/posix_pcie_utils.h"
#include "util/xport/xport_device.h"

#define ZEL_SOFTISM_BLOCK 1024u          // bytes of one block
#define ZEL_SOFTISM_WINDOW_BLOCKS 1024u  // blocks of the DDR window; block 0 holds the control block
#define ZEL_SOFTISM_CHANNELS 5           // descriptors in the control block
#define ZEL_SOFTISM_NOTIFIED_CHANNELS 4  // entries of a block notification
#define ZEL_SOFTISM_DESCRIPTOR_SIZE 24
#define ZEL_SOFTISM_NOTIFICATION_SIZE 20
#define ZEL_SOFTISM_RECORD_SIZE 1032     // raw block record: 8-byte header and one block
#define ZEL_SOFTISM_RAW_PROTO 4
#define ZEL_SOFTISM_RECORD_MSGID 0
#define ZEL_SOFTISM_NOTIFY_MSGID 1
#define ZEL_SOFTISM_STREAM_REQ_MSGID 988  // OSP 220/3
#define ZEL_SOFTISM_BLOCK_ACK_MSGID 1244  // OSP 220/4

extern "C" {

// A range of blocks read from one channel's ring, handed to the raw ISM processor.
struct zel_softism_range_t {
    uint32_t stream_word;
    uint8_t channel;
    uint8_t format;
    uint8_t sample_format;
    uint32_t length;  // bytes of data
    uint8_t* data;    // ExMalloc'd; the processor owns it and frees it with ExFree
};
typedef void (*zel_softism_process_fn)(zel_softism_range_t* range);

// One descriptor of the control block (24 bytes, little-endian, bytes 20..23 unused).
struct zel_softism_descriptor_t {
    uint64_t write_position;  // bytes written to the ring since the channel started
    uint32_t stream_word;
    uint16_t ring_blocks;
    uint16_t first_block;  // absolute block number in the window
    uint8_t stopped;
    uint8_t channel;
    uint8_t format;  // 0: not configured
    uint8_t sample_format;
};

// What the receive thread keeps between passes.
struct zel_softism_channel_t {
    uint8_t active;
    uint64_t last_position;
};
struct zel_softism_rx_state_t {
    zel_softism_channel_t channels[ZEL_SOFTISM_CHANNELS];
    uint8_t control[ZEL_SOFTISM_BLOCK];
    uint8_t moved;  // the previous pass moved data
};

// Registers the "ZelSoftIsm" user and the "ZelSoftIsmInterceptor" record; installs and
// returns the default processor.
zel_softism_process_fn initialize_zelmar_softism(void);
// Installs `fn` (null: the default) and returns the installed function.
zel_softism_process_fn set_process_raw_ism_func(zel_softism_process_fn fn);
void zel_softism_process_raw_ism(zel_softism_range_t* range);

// The user's message callback and the interceptor's transmit hook (state thread).
void zel_softism_user_rx(const void* data, uint32_t length, unsigned proto, uint16_t msgid);
bool zel_softism_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);

// The receive thread.
void zel_softism_start_thread(void);
void zel_softism_stop_thread(void);
void* zel_softism_receive_thread(void* arg);
// One pass of the receive thread: reads the control block (unless it keeps the last copy)
// and copies what every channel has written since; true when data moved.
bool zel_softism_receive_pass(zel_softism_rx_state_t* state);
// The channel walk of one pass over `state->control`; true when data moved.
bool zel_softism_scan_control(zel_softism_rx_state_t* state, pcie_ctx_t* ctx);
void zel_softism_parse_descriptor(const uint8_t* bytes, zel_softism_descriptor_t* out);

// Reads chip memory by the device connection's kind; `request` is {size, address, data}.
bool softism_read_firmware(codeload_image_t* request);
void softism_set_maximum_cpu_affinity(void);
// The DDR window's first byte in chip memory, for the configured chip type.
uint32_t zel_softism_window_start(void);

// Hands `data` (owned, `length` bytes) to the processor with the header's channel fields.
void zel_softism_deliver(const zel_softism_range_t* header, uint8_t* data, uint32_t length);
// Block ranges [first, end) of the window, read and handed to the processor.
void zel_softism_read_blocks(const zel_softism_range_t* header, uint32_t first, uint32_t end);
void zel_softism_drv_transfer(const zel_softism_range_t* header, uint32_t start, uint32_t end, uint32_t ring_end,
                              uint32_t ring_first);
void zel_softism_pcie_transfer(pcie_ctx_t* ctx, const zel_softism_range_t* header, uint32_t start, uint32_t end,
                               uint32_t ring_end, uint32_t ring_first);
// A part whose copy into the host window was started and not yet collected.
struct zel_softism_pending_t {
    uint8_t* data;  // owned until delivered
    uint32_t length;
    uint32_t block;   // its first block: the host-window offset is block x 1 KiB
    uint8_t started;  // the copy request went out (0: nothing to wait for)
};
// Copies blocks [first, end) through the copy engine; a `pending` part is collected and
// delivered first, while this one is being copied.
void zel_softism_pcie_copy(pcie_ctx_t* ctx, const zel_softism_range_t* header, zel_softism_pending_t* pending,
                           uint32_t first, uint32_t end);
// The shared-memory IPC context of a CHPP or slim-SPI device connection, else null.
pcie_ctx_t* zel_softism_pcie_ctx(void);

}  // extern "C"
