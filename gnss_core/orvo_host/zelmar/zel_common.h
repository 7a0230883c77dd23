// Boot-loader commands (BLC) of the Zelmar chip family: the host reads and writes chip
// memory, resets the chip, triggers its scan dump and reads its real-time clock through
// the device connection (chip driver, CHPP or slim SPI).
#pragma once

#include <stdint.h>

#include "util/xport/xport.h"

extern "C" {

// The device connection when it is of the Zelmar family (chip driver, CHPP, slim SPI).
xport_connection_t* getZelmarCon(void);
// The command's result word; -1 without a Zelmar connection.
int32_t zelmar_send_blc(uint16_t command, uint16_t flags, uint32_t value1, uint32_t value2);
int32_t slim_spi_send_blc(uint16_t command, uint16_t flags, uint32_t value1, uint32_t value2);
int32_t zelmar_peek(uint32_t address);
int32_t zelmar_poke(uint32_t address, uint32_t value);
void zelmar_reset(void);
void zelmar_scandump(void);
bool zelmar_common_get_rtc(int32_t* rtc_latch, float* rtc_freq, uint64_t* time_ns, uint64_t* unc_ns);

// A user's requests as the chip-family interceptors take them off the device path: each is
// run on the device connection and answered to the users only (peek: COMMON 4/0 with every
// word read; BLC: COMMON 10/0 with the result); a poke has no answer.
struct common_blc_req_t;
struct common_peek_req_t;
struct common_poke_req_t;
void handleCommonBlcReq(const common_blc_req_t* request);
void slim_spi_handle_blc_req(const common_blc_req_t* request);
void zel_handle_peek_req(const common_peek_req_t* request);
void zel_handle_poke_req(const common_poke_req_t* request);
// Logs the words eight to a line.
void zel_log_words(const uint32_t* words, uint32_t count);

}  // extern "C"
