/*
 * Sorts the strings of a watch face into sensor strings and clock strings and holds the steps both
 * layouts share. The glyphs of a string lead to metric targets, which are either data sources or
 * an output format; the format is split into pieces and paired with the sources by position. The
 * pairing fills the infos from which the layouts compute digit slots.
 */
#include "TextLayers.h"

#include <cstring>

#include "ServiceLog.h"
#include "TextLayerParts.h"
#include "WatchFaceTree.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

constexpr const char* kSensorPrefix = "vendor.vorlane.sensor.";
constexpr const char* kFormatPrefix = "custom.format.";

}  // namespace

bool containsText(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

int32_t slotX(int64_t x) { return clampToInt32(x); }

StringSources collectSources(const SpriteStringDrawable& string) {
    StringSources out;
    for (const auto& glyph : string.glyphIds) {
        const std::string target = getOffloadMetric(static_cast<int>(glyph.value));
        const size_t at = target.find(kFormatPrefix);
        // A target such as "custom.format.%d" sets the format to "%d" and is not counted as a
        // source.
        if (at != std::string::npos)
            out.format = target.substr(at + std::strlen(kFormatPrefix));
        else
            out.sources.push_back(target);
    }
    return out;
}

bool set_format_of_datasources(const StringSources& in, std::vector<DataSourceFormatInfo>& infos) {
    if (in.sources.empty()) {
        DO_LOGE("inDataSources is zero length");
        return false;
    }
    std::vector<std::string> pieces;
    split_format_string(in.format, pieces);
    // Pairing is by index, so two sources need exactly two format pieces.
    if (pieces.size() != in.sources.size()) {
        DO_LOGE("data_sources_size(%d) and out_format_strings_size(%d) are different",
                static_cast<int>(in.sources.size()), static_cast<int>(pieces.size()));
        return false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        DataSourceFormatInfo info;
        info.name = in.sources[i];
        if (!parse_single_format_string(pieces[i], &info)) return false;
        infos.push_back(info);
    }
    return true;
}

int findGlyphSheet(uint32_t id) {
    // Ids may repeat, so the search runs backwards to let the latest registration win.
    for (int i = static_cast<int>(mGlyphSpritesResources.size()) - 1; i >= 0; --i)
        if (mGlyphSpritesResources[i].id == id) return i;
    return -1;
}

void lpd_prepare_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex) {
    DO_LOGD("font layout: tgIndex(%d), srIndex(%d), crIndex(%d)", tgIndex, srIndex, crIndex);
    // One sensor glyph sends the whole string to the sensor layout. If that layout refuses it, the
    // string is left out and not tried as a clock string.
    for (const auto& glyph : mSpriteStringDrawables[srIndex].glyphIds) {
        if (containsText(getOffloadMetric(static_cast<int>(glyph.value)), kSensorPrefix)) {
            lpd_prepare_sensor_font_layout(meta, tgIndex, srIndex, crIndex, 0);
            return;
        }
    }
    lpd_prepare_digital_font_layout(meta, tgIndex, srIndex, crIndex);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
