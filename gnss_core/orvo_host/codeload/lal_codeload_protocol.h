// The boot-loader code-load protocols over the SPI data port.
#pragma once

#include <stdint.h>

#include "codeload/lal_codeload.h"

#define SPI_CODELOAD_CHUNK 65518   // data bytes per chunk
#define UART_CODELOAD_CHUNK 65531  // data bytes per chunk

extern "C" {

// How requests reach the device (codeload_send_to_device unless replaced; null restores it).
typedef int (*codeload_sender_fn)(const void* data, int length, unsigned proto, uint16_t msgid);
// Encodes a request and queues its frame for the device, as lal_SendBETPToDevice does, but
// for frames up to BETP_FRAME_MAX bytes: a data chunk of 65531 bytes needs a 65549-byte frame,
// more than the 64 KiB send buffer and far more than the router's 12287-byte item limit.
int codeload_send_to_device(const void* data, int length, unsigned proto, uint16_t msgid);
void codeload_set_sender(codeload_sender_fn sender);
int codeload_send(const void* data, int length, unsigned proto, uint16_t msgid);

void uart_codeload_start(void);
int uart_codeload_abort(void);
void uart_codeload_rx(const void* payload, uint32_t length, unsigned proto, uint16_t id);
uint8_t uart_baud_index(int rate);  // the boot loader's index; 4 (460800) for a rate it lacks

void spi_codeload_start(void);
int spi_codeload_abort(void);
void spi_codeload_rx(const void* payload, uint32_t length, unsigned proto, uint16_t id);
bool request_codeload_mode(uint32_t address);
bool exit_codeload_mode(void);
int spi_cl_send_patch(const codeload_patch_t* item);  // 0 on success

}  // extern "C"
