// The chip-family interceptors: "Pellam" (UART), "SPI", "SLIM_SPI" (CHPP and slim SPI) and
// "ZelPeekPoke" (chip driver), and the SPI memory dump that follows a chip fault on an SPI
// link. lal_interceptor.h declares their registration functions.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "util/host/lal_router_records.h"

extern "C" {

// Transmit hooks (true: consumed, not written to the device).
bool pellam_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
bool spi_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
bool slim_spi_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
bool zel_common_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);

// Receive hooks (true: consumed, delivered to no user).
bool pellam_intercept_from_chip(lal_rx_msg_t* item);
bool spi_intercept_from_chip(lal_rx_msg_t* item);

// SPI memory dump: the regions in order, each requested from the chip and written to a file
// of the debug directory as its chunks arrive; 3000 ms of silence ends a region.
struct spi_memdump_region_t {
    const char* name;
    uint32_t address;
    uint32_t length;
};
#define SPI_MEMDUMP_REGIONS 2
#define SPI_MEMDUMP_TIMEOUT_MS 3000
extern const spi_memdump_region_t spi_memdump_regions[SPI_MEMDUMP_REGIONS];

struct bl_memdump_chunk_t;
void spi_process_fault(void);          // the state machine on entering MEM_DUMP
void spi_memdump_timeout_func(int);    // LAL timer callback
void spi_memdump_write_chunk(const bl_memdump_chunk_t* chunk, uint32_t available);  // bytes present
// The region file below the debug directory, opened for appending; null when it cannot be.
FILE* spi_memdump_open_file(const char* prefix, const char* name);
// A chunk reaching the SPI interceptor (index and count as decoded); true when consumed.
bool spi_memdump_chunk(const bl_memdump_chunk_t* chunk, uint32_t length);
// The next region starts with region 0 (a fault report taken in OPERATIONAL).
void spi_memdump_restart(void);

// The bytes of a decoded device message that carry content: a memory-dump chunk decodes to
// its full 64 KiB layout, more than the router queues, so only its header and its counted
// bytes travel on. Every other message keeps its length.
uint32_t lal_device_message_used_length(const void* data, uint32_t length, unsigned proto, uint16_t msgid);

}  // extern "C"
