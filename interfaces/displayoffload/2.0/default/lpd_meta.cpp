#include "lpd_meta.h"

#include <cstring>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

uint32_t lpdSensorValue(const lpd_sensor_meta& meta, int i) {
    uint32_t value;
    std::memcpy(&value, meta.sensorValues + 4 * i, sizeof value);
    return value;
}

void lpdSetSensorValue(lpd_sensor_meta& meta, int i, uint32_t value) {
    std::memcpy(meta.sensorValues + 4 * i, &value, sizeof value);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
