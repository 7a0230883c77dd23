// The one value the framing reads from the LAL host configuration: the device data-port
// type, which chooses the writer's check mode. The host configuration is its own module; until
// it is linked in, the port type is 0 (no length CRC, CRC-32 trailers), which is what every
// port but SPI and slim SPI uses.

#include "betp/betp_send.h"

namespace {

constexpr int kPortTypeSpi = 8;
constexpr int kPortTypeSlimSpi = 10;
constexpr int kDefaultPortType = 0;

}  // namespace

extern "C" {

int betp_device_port_type(void) { return kDefaultPortType; }

uint8_t betp_check_mode_for_port(int port_type) {
    return (port_type == kPortTypeSpi || port_type == kPortTypeSlimSpi) ? BETP_CHECK_LENGTH_CRC : BETP_CHECK_CRC32;
}

}  // extern "C"
