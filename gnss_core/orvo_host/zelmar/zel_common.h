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

}  // extern "C"
