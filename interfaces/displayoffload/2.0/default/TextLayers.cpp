#include "TextLayers.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "Flush.h"
#include "Saturate.h"
#include "SensorIds.h"
#include "ServiceLog.h"
#include "ServiceState.h"
#include "TextSettings.h"
#include "WatchFaceTree.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

constexpr const char* kSensorPrefix = "vendor.vorlane.sensor.";
constexpr const char* kFormatPrefix = "custom.format.";
constexpr const char* kDefaultFormat = "%02d";

struct ClockBinding {
    const char* name;
    int32_t start;
    int32_t length;
};

constexpr ClockBinding kClockBindings[] = {
    {"time.hour12.digit1", 0, 1}, {"time.hour24.digit1", 0, 1}, {"time.hour12.digit2", 1, 1},
    {"time.hour24.digit2", 1, 1}, {"time.min.digit1", 2, 1},    {"time.min.digit2", 3, 1},
    {"time.hour12", 0, 2},        {"time.hour24", 0, 2},        {"time.min", 2, 2},
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The data sources of a string in glyph order, and its output format (the last
// "custom.format." target, else the default).
struct StringSources {
    std::vector<std::string> sources;
    std::string format = kDefaultFormat;
};

StringSources collectSources(const SpriteStringDrawable& string) {
    StringSources out;
    for (const auto& glyph : string.glyphIds) {
        const std::string target = getOffloadMetric(static_cast<int>(glyph.value));
        const size_t at = target.find(kFormatPrefix);
        if (at != std::string::npos)
            out.format = target.substr(at + std::strlen(kFormatPrefix));
        else
            out.sources.push_back(target);
    }
    return out;
}

// One info per source with its format piece read; false (logged) when the sources and the
// pieces do not pair up.
bool set_format_of_datasources(const StringSources& in, std::vector<DataSourceFormatInfo>& infos) {
    if (in.sources.empty()) {
        DO_LOGE("inDataSources is zero length");
        return false;
    }
    std::vector<std::string> pieces;
    split_format_string(in.format, pieces);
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

bool get_digital_clock_position_info(DataSourceFormatInfo& info) {
    for (const ClockBinding& b : kClockBindings) {
        if (info.name != b.name) continue;
        info.start = b.start;
        info.length = b.length;
        return true;
    }
    DO_LOGW("not supported time binding(%s)", info.name.c_str());
    return false;
}

// Index of the last glyph sheet with `id`, or -1.
int findGlyphSheet(uint32_t id) {
    for (int i = static_cast<int>(mGlyphSpritesResources.size()) - 1; i >= 0; --i)
        if (mGlyphSpritesResources[i].id == id) return i;
    return -1;
}

float boundFloat(const V2_0::BindableValue& b) { return getPrimitiveValue(static_cast<int>(b.value), b.type); }

int32_t slotX(int64_t x) { return clampToInt32(x); }

void lpd_prepare_digital_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex) {
    const SpriteStringDrawable& string = mSpriteStringDrawables[srIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    const TextSettings settings = readTextSettings(crIndex);

    std::vector<DataSourceFormatInfo> infos;
    bool ok = set_format_of_datasources(collectSources(string), infos);
    for (auto& info : infos) ok = ok && get_digital_clock_position_info(info);
    if (!ok) {
        DO_LOGW("not supported data source");
        return;
    }
    uint32_t hourFormat = settings.hourFormat;
    for (const auto& info : infos) {
        DO_LOGD("dataSrcFmtInfo: %s, zero_pad(%d), max(%d), start(%d), length(%d)", info.name.c_str(),
                info.zero_pad, info.max, info.start, info.length);
        if (settings.hourFormat == 0 && info.start == 0 && contains(info.name, "hour24") &&
            !contains(info.name, "hour12"))
            hourFormat = 2;
    }
    if (meta->resourceCount > LPD_RESOURCE_LIMIT - 1) {
        DO_LOGW("not available more than %d", meta->resourceCount);
        return;
    }
    // The sheet is looked up before anything is written, so a string without one leaves no
    // half-written entry behind for the next resource to inherit.
    const int sheet = findGlyphSheet(string.glyphSpritesResource);
    if (sheet < 0) {
        DO_LOGE("no resource");
        return;
    }
    uint32_t r = meta->resourceCount;
    if (infos.size() == 1 && r > 0 && meta->resources[r - 1].kind == LPD_KIND_CLOCK) {
        const lpd_resource& previous = meta->resources[r - 1];
        bool free = true;
        for (int s = infos[0].start; s < infos[0].start + infos[0].length; ++s) free = free && previous.slotTypes[s] == 0;
        if (free) --r;
    }
    const bool isNew = r == meta->resourceCount;
    lpd_resource& entry = meta->resources[r];
    if (isNew) entry = {};
    entry.kind = LPD_KIND_CLOCK;
    entry.active = 1;
    entry.rotation = mRotationType;
    if (entry.value0 == 0) entry.value0 = hourFormat;
    entry.value1 = 0;
    entry.value2 = settings.timeOffset;
    entry.value3 = 0;
    entry.value4 = 0;

    const lpd_rsc_type sheetType = mGlyphResourceTypes[sheet];
    const float x0 = boundFloat(group.offsetX);
    const float y0 = boundFloat(group.offsetY);
    const float w = mGlyphSpritesResources[sheet].glyphWidth;
    const float d = static_cast<float>(settings.delimiterWidth);
    for (const auto& info : infos) {
        if (info.start == 0 && !info.zero_pad) {
            DO_LOGD("remove first zero value of hour");
            entry.value5 = 1;
        }
        for (int j = 0; j < info.length; ++j) {
            const int s = info.start + j;
            float x = x0 + static_cast<float>(j) * w;
            if (info.start >= 2) x = (infos.size() == 1 ? x : x0 + static_cast<float>(s) * w) + d;
            entry.slots[s] = {static_cast<int32_t>(saturateToUint32(x)), static_cast<int32_t>(saturateToUint32(y0))};
            entry.slotTypes[s] = sheetType;
        }
    }
    if (isNew) ++meta->resourceCount;
}

// The initial value of a sensor string: a duration is brought up to now when its timestamp is
// known, then packed.
int32_t sensorInitialValue(const TextSettings& settings) {
    if (!settings.initialIsTime) return settings.initialValue;
    int64_t seconds = settings.initialValue;
    if (settings.initialTimestamp) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        const int64_t ts = *settings.initialTimestamp / 1000;
        const int64_t diff = now - ts;
        DO_LOGW("diff_sec(%d) diff(%lld) = current(%lld) - timestamp(%lld)", clampToInt32(diff),
                static_cast<long long>(diff), static_cast<long long>(now), static_cast<long long>(ts));
        if (diff != 0) {
            seconds = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, seconds + diff));
            DO_LOGD("updated initial time : %d", static_cast<int>(seconds));
        }
    }
    return packDuration(seconds);
}

// Sensor entries the record cannot hold are refused before they take a resource entry.
bool sensorRecordFull() {
    if (mSensorMeta.count < LPD_MAX_SENSORS) return false;
    DO_LOGW("sensor record holds %d sensors already, string left out", LPD_MAX_SENSORS);
    return true;
}

void fillSensorTime(lpd_resource& entry, const std::vector<DataSourceFormatInfo>& infos, int64_t x0, int32_t y0,
                    int64_t w, int64_t d, lpd_rsc_type sheetType) {
    entry.kind = LPD_KIND_SENSOR_TIME;
    int64_t x = x0;
    for (const auto& info : infos) {
        int field = contains(info.name, "hour") ? 0 : contains(info.name, "minute") ? 1 : contains(info.name, "second") ? 2 : -1;
        if (field < 0) continue;
        entry.slots[2 * field] = {slotX(x), y0};
        entry.slots[2 * field + 1] = {slotX(x + w), y0};
        entry.slotTypes[2 * field] = entry.slotTypes[2 * field + 1] = sheetType;
        if (!info.zero_pad) entry.value5 |= 1u << field;
        x += 2 * w + d;
    }
}

}  // namespace

int32_t packDuration(int64_t seconds) {
    // The hours take the top byte; a duration beyond it is held at its largest value.
    constexpr int64_t kLargest = 255 * 3600 + 59 * 60 + 59;
    if (seconds < 0 || seconds > kLargest) {
        DO_LOGW("initial time %lld out of range, clipped", static_cast<long long>(seconds));
        seconds = seconds < 0 ? 0 : kLargest;
    }
    const uint32_t hours = static_cast<uint32_t>(seconds / 3600);
    const uint32_t minutes = static_cast<uint32_t>(seconds / 60 % 60);
    const uint32_t secs = static_cast<uint32_t>(seconds % 60);
    DO_LOGD("hour(%d), minute(%d), second(%d)", hours, minutes, secs);
    DO_LOGD("initial time : %d", static_cast<int>(seconds));
    return static_cast<int32_t>(hours << 24 | minutes << 16 | secs << 8);
}

void lpd_prepare_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex) {
    DO_LOGD("font layout: tgIndex(%d), srIndex(%d), crIndex(%d)", tgIndex, srIndex, crIndex);
    for (const auto& glyph : mSpriteStringDrawables[srIndex].glyphIds) {
        if (contains(getOffloadMetric(static_cast<int>(glyph.value)), kSensorPrefix)) {
            lpd_prepare_sensor_font_layout(meta, tgIndex, srIndex, crIndex, 0);
            return;
        }
    }
    lpd_prepare_digital_font_layout(meta, tgIndex, srIndex, crIndex);
}

void lpd_prepare_sensor_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex, int) {
    DO_LOGW("..... Sensor DATA .....");
    const SpriteStringDrawable& string = mSpriteStringDrawables[srIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    const TextSettings settings = readTextSettings(crIndex);
    const int32_t initialValue = sensorInitialValue(settings);

    std::vector<DataSourceFormatInfo> infos;
    if (!set_format_of_datasources(collectSources(string), infos)) {
        DO_LOGW("not supported data source");
        return;
    }
    for (auto& info : infos) {
        info.sensor_id = sensorIdOf(info.name, settings.category, settings.type);
        DO_LOGD("dataSrcFmtInfo: %s, zero_pad(%d), max(%d), start(%d), length(%d), sensor_id(%d)",
                info.name.c_str(), info.zero_pad, info.max, info.start, info.length, info.sensor_id);
    }
    const int sensorId = infos[0].sensor_id;
    if (sensorId < 0) {
        DO_LOGW("not supported sensor id[%d]", sensorId);
        return;
    }
    const int sheet = findGlyphSheet(string.glyphSpritesResource);
    if (sheet < 0) {
        DO_LOGW("no png resource");
        return;
    }
    if (meta->resourceCount >= LPD_RESOURCE_LIMIT) {
        DO_LOGW("not available more than %d", meta->resourceCount);
        return;
    }
    if (sensorRecordFull()) return;

    lpd_resource& entry = meta->resources[meta->resourceCount];
    entry = {};
    entry.active = 1;
    entry.rotation = mRotationType;
    entry.value0 = static_cast<uint32_t>(sensorId);
    entry.value4 = initialValue;
    const lpd_rsc_type sheetType = mGlyphResourceTypes[sheet];
    const int64_t x0 = boundValue(group.offsetX);
    const int32_t y0 = boundValue(group.offsetY);
    const int64_t w = mGlyphSpritesResources[sheet].glyphWidth;
    const int64_t d = settings.delimiterWidth;
    const uint32_t period = static_cast<uint32_t>(std::min<int64_t>(int64_t{settings.tick} * 1000, UINT32_MAX));
    if (isTimeValuedSensor(sensorId)) {
        fillSensorTime(entry, infos, x0, y0, w, d, sheetType);
    } else if (infos.size() == 2) {
        entry.kind = LPD_KIND_SENSOR_TWO_PARTS;
        entry.value1 = period;
        entry.value2 = static_cast<uint32_t>(infos[0].max);
        entry.value3 = static_cast<uint32_t>(infos[1].max);
        entry.slots[0] = {slotX((int64_t{infos[0].max} - 1) * w + x0), y0};
        entry.slots[1] = {slotX(int64_t{infos[0].max} * w + d + x0), y0};
        entry.slotTypes[0] = entry.slotTypes[1] = sheetType;
    } else {
        entry.kind = LPD_KIND_SENSOR;
        entry.value1 = static_cast<uint32_t>(infos[0].max);
        entry.value2 = period;
        entry.value3 = static_cast<uint32_t>(settings.align);
        const int64_t shift = settings.align == TextAlign::kRight ? (int64_t{infos[0].max} - 1) * w : 0;
        entry.slots[0] = {slotX(x0 + shift), y0};
        entry.slotTypes[0] = sheetType;
    }
    ++meta->resourceCount;

    if (mSensorMeta.tick == 0 || mSensorMeta.tick > static_cast<uint32_t>(settings.tick))
        mSensorMeta.tick = static_cast<uint32_t>(settings.tick);
    mSensorMeta.sensorIds[mSensorMeta.count] = static_cast<uint8_t>(sensorId);
    lpdSetSensorValue(mSensorMeta, static_cast<int>(mSensorMeta.count), static_cast<uint32_t>(initialValue));
    ++mSensorMeta.count;
    if (settings.wristEvent) mSensorMeta.wristEvent = 1;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
