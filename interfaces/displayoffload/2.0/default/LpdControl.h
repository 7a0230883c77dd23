// The service's driver operations built directly on the driver records: the brightness
// curve, the activation sequence, the brightness mode and the sensor read-back.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// Writes the brightness record (command 204); 0 or 4.
V2_0::Status setBrightness();
// Stops the controller while the service controls the display, then sends the sensor record
// and either updates and restarts (102) or only prepares (202) with the layout record.
void setActivation();
// Sets the sensor record's brightness mode and the layout record's enabled word.
void recomputeAutoBrightnessControl();
// Reads the current sensor values (command 205) into the snapshot; `fd` is an open driver
// descriptor, or -1 to open one for this read.
void updateCurrentSensorData(int fd);
// True when the client named a root resource.
bool isLayoutExist();

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
