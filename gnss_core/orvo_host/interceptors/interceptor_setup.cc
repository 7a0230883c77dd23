// The choice of interceptors when the LAL starts.
#include "interceptors/lal_interceptor.h"

#include "betp/betp_frame.h"
#include "codec/osp_codec.h"
#include "config/lal_config.h"
#include "util/host/lal_host_services.h"
#include "zelmar/zel_softism.h"

extern "C" {

// Registers the interceptors for the configured data port in the order the router will run them,
// and records the low byte of the configured device type as the chip type. The order of the calls
// is the behaviour, so a new family belongs between the first and the last registration.
int initialize_lal_interceptors(void) {
    const lal_host_config_t* config = lal_get_host_config();
    initialize_factory_reset_interceptor();
    // FactoryReset sees every frame before the family hooks, pos_req after them.
    lal_host_services()->device_opstate()->chip_type = static_cast<uint8_t>(config->device_cfg.type & 0xFF);
    switch (config->device_cfg.data_port.type) {
        case LAL_PORT_SHMIPC:
            initialize_zelmar_proto_common();
            initialize_zelmar_softism();
            break;
        case LAL_PORT_UART:
            initialize_pellam_interceptors();
            break;
        case LAL_PORT_SPI:
            initialize_spi_proto_common();
            break;
        case LAL_PORT_CHPP:
        case LAL_PORT_ZELSLIM:
            initialize_slim_spi_proto_common();
            initialize_zelmar_softism();
            break;
        default:
            break;
    }
    // Only this result reaches the caller; those of the earlier registrations are dropped.
    return initialize_pos_interceptor();
}

}  // extern "C"
