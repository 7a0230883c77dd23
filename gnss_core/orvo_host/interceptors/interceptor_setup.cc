// The choice of interceptors when the LAL starts, and the frame decoding the hooks share.
#include "interceptors/lal_interceptor.h"

#include "betp/betp_frame.h"
#include "codec/osp_codec.h"
#include "lal/lal_config.h"
#include "zelmar/zel_softism.h"

extern "C" {

int initialize_lal_interceptors(void) {
    const lal_host_config_t* config = lal_get_host_config();
    initialize_factory_reset_interceptor();
    // FactoryReset sees every frame before the family hooks, pos_req after them.
    lal_Get_Device_Opstate()->chip_type = static_cast<uint8_t>(config->device_cfg.type & 0xFF);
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
    return initialize_pos_interceptor();
}

bool lal_interceptor_decode(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid, void* out,
                            uint32_t out_size) {
    betp_unwrapped_t r;
    if (!frame || BETP_Unwrapper_Ex(frame, length, BETP_MAX_PAYLOAD, &r, 0) != 0) return false;
    if (r.protocol != proto || r.msgid != msgid || r.consumed != length) return false;
    const msg_structure_t* row = getMessageStructure_proto(proto, msgid, OSP_DIR_ANY, nullptr);
    if (!row || osp_structure_layout_size(row) > out_size) return false;
    uint32_t combined = osp_combined_id(proto, msgid);
    uint32_t decoded = 0;
    return KAXO_CODEC_OSP_Decode(OSP_DIR_ANY, r.payload, r.length, &combined, out, &decoded) == 0;
}

}  // extern "C"
