// Placeholder bodies until the boot-loader commands land.
#include "zelmar/zel_common.h"

extern "C" {

xport_connection_t* getZelmarCon(void) { return nullptr; }
int32_t zelmar_send_blc(uint16_t, uint16_t, uint32_t, uint32_t) { return -1; }
int32_t slim_spi_send_blc(uint16_t, uint16_t, uint32_t, uint32_t) { return -1; }
int32_t zelmar_peek(uint32_t) { return -1; }
int32_t zelmar_poke(uint32_t, uint32_t) { return -1; }
void zelmar_reset(void) {}
void zelmar_scandump(void) {}
bool zelmar_common_get_rtc(int32_t*, float*, uint64_t*, uint64_t*) { return false; }

}  // extern "C"
