// The one value the framing reads from the LAL host configuration: the device data-port
// type, which chooses the writer's check mode (the length CRC-8 only on SPI links).

#include "betp/betp_send.h"

#include "lal/lal_config.h"
#include "lal/lal_port_config.h"

extern "C" {

int betp_device_port_type(void) { return lal_get_host_config()->device_cfg.data_port.type; }

uint8_t betp_check_mode_for_port(int port_type) {
    return (port_type == LAL_PORT_SPI || port_type == LAL_PORT_ZELSLIM) ? BETP_CHECK_LENGTH_CRC : BETP_CHECK_CRC32;
}

}  // extern "C"
