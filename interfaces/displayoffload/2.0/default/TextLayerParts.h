// Pieces the clock and sensor string layouts share: the sources and format of a string, their
// pairing into infos, and the glyph sheet a string draws from.
#pragma once

#include <string>
#include <vector>

#include "DataSourceFormat.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

constexpr const char* kDefaultFormat = "%02d";

// The data sources of a string in glyph order, and its output format (the last
// "custom.format." target, else the default).
struct StringSources {
    std::vector<std::string> sources;
    std::string format = kDefaultFormat;
};

StringSources collectSources(const SpriteStringDrawable& string);
// One info per source with its format piece read; false (logged) when the sources and the
// pieces do not pair up.
bool set_format_of_datasources(const StringSources& in, std::vector<DataSourceFormatInfo>& infos);
// Index of the last glyph sheet with `id`, or -1.
int findGlyphSheet(uint32_t id);
bool containsText(const std::string& text, const char* part);
// A position sum as a slot coordinate.
int32_t slotX(int64_t x);

void lpd_prepare_digital_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
