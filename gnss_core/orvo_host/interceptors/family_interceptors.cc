// Chip-family interceptors. The chip driver, UART, SPI and slim-SPI families bring their
// records with their transports; until then a family registers nothing.
#include "interceptors/lal_interceptor.h"

extern "C" {

int initialize_zelmar_softism(void) { return 0; }

}  // extern "C"
