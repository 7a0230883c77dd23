// Digit and sensor strings met in the tree walk. The controller draws them from live data, so
// the service only describes them: the data source, the digit positions and the glyph sheet,
// and for sensor values the sensor entry of the sensor record.
#pragma once

#include <string>
#include <vector>

#include "DataSourceFormat.h"
#include "lpd_meta.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// Lays out mSpriteStringDrawables[srIndex] placed by mTranslationGroups[tgIndex], with the
// settings of mCustomResources[crIndex] when crIndex is not negative.
void lpd_prepare_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex);
// The same for strings bound to a sensor; called by lpd_prepare_font_layout.
void lpd_prepare_sensor_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex, int);

// Packs seconds of a duration as hours << 24 | minutes << 16 | seconds << 8.
int32_t packDuration(int64_t seconds);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
