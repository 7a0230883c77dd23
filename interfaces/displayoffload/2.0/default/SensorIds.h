// Which sensor a data source of a sensor string reads, from its name and the string's
// "category" and "type" settings.
#pragma once

#include <string>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// The sensor id, or -1 when the name names no known sensor.
int sensorIdOf(const std::string& name, const std::string& category, const std::string& type);
// Sensors whose value is a duration, drawn as hours, minutes and seconds.
bool isTimeValuedSensor(int sensorId);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
