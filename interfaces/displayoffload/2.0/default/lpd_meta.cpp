/*
 * Fills the driver's layout and sensor records in place. The append functions claim the next entry
 * by the record's own counter and return a reference, so the caller can fill the fields they leave
 * untouched, such as pivots and slot positions.
 */
#include "lpd_meta.h"

#include <cstring>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

lpd_layer& lpdAppendLayer(lpd_composer_meta& meta, lpd_rsc_type type, uint32_t width, uint32_t height,
                          uint32_t size, uint32_t offset) {
    lpd_layer& layer = meta.layers[meta.layerCount++];
    layer.type = type;
    layer.width = width;
    layer.height = height;
    layer.valid = 1;
    layer.size = size;
    layer.offset = offset;
    return layer;
}

lpd_resource& lpdAppendResource(lpd_composer_meta& meta, uint8_t kind, lpd_rot_type rotation,
                                lpd_rsc_type slotType) {
    lpd_resource& resource = meta.resources[meta.resourceCount++];
    resource.kind = kind;
    resource.active = 1;
    resource.rotation = rotation;
    resource.slotTypes[0] = slotType;
    return resource;
}

uint32_t lpdSensorValue(const lpd_sensor_meta& meta, int i) {
    uint32_t value;
    // Entry 1 lies at byte 39 of the record (35 + 4), which is no multiple of four, so the copy
    // stands in for a misaligned 32-bit load.
    std::memcpy(&value, meta.sensorValues + 4 * i, sizeof value);
    return value;
}

void lpdSetSensorValue(lpd_sensor_meta& meta, int i, uint32_t value) {
    std::memcpy(meta.sensorValues + 4 * i, &value, sizeof value);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
