// Sensor strings: one resource entry per string and one entry of the sensor record.
#include <algorithm>
#include <ctime>

#include "Flush.h"
#include "SensorIds.h"
#include "ServiceLog.h"
#include "TextLayerParts.h"
#include "TextLayers.h"
#include "TextSettings.h"
#include "WatchFaceTree.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

// The sensor strings' infos: the format pieces paired with the sources, and each source's
// sensor id.
bool set_format_of_sensor_datasources(const SpriteStringDrawable& string, const TextSettings& settings,
                                      std::vector<DataSourceFormatInfo>& infos) {
    // A failure here can leave some infos already appended, so the caller must drop the list when
    // this returns false.
    if (!set_format_of_datasources(collectSources(string), infos)) return false;
    for (auto& info : infos) {
        info.sensor_id = sensorIdOf(info.name, settings.category, settings.type);
        DO_LOGD("dataSrcFmtInfo: %s, zero_pad(%d), max(%d), start(%d), length(%d), sensor_id(%d)",
                info.name.c_str(), info.zero_pad, info.max, info.start, info.length, info.sensor_id);
    }
    return true;
}

// The initial value of a sensor string: a duration is brought up to now when its timestamp is
// known, then packed.
int32_t sensorInitialValue(const TextSettings& settings) {
    // Values that are not times, including the -1 that stands for "--", pass through unpacked;
    // packing would clip -1 to 0.
    if (!settings.initialIsTime) return settings.initialValue;
    int64_t seconds = settings.initialValue;
    if (settings.initialTimestamp) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // The timestamp is in milliseconds and the clock in seconds. An initial value of 90
        // stamped 10 seconds ago becomes 100, while a timestamp in the future shortens the
        // duration.
        const int64_t ts = *settings.initialTimestamp / 1000;
        const int64_t diff = now - ts;
        DO_LOGW("diff_sec(%d) diff(%lld) = current(%lld) - timestamp(%lld)", clampToInt32(diff),
                static_cast<long long>(diff), static_cast<long long>(now), static_cast<long long>(ts));
        if (diff != 0) {
            // Held in the int32 range so the log cast below keeps the value; packDuration narrows
            // it further.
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

// Gives each time field two digit slots, tens then units, and moves right by two glyphs and a
// delimiter. With x0 100, w 20 and d 10, hour, minute and second land at 100/120, 150/170 and
// 200/220.
void fillSensorTime(lpd_resource& entry, const std::vector<DataSourceFormatInfo>& infos, int64_t x0, int32_t y0,
                    int64_t w, int64_t d, lpd_rsc_type sheetType) {
    entry.kind = LPD_KIND_SENSOR_TIME;
    int64_t x = x0;
    for (const auto& info : infos) {
        // The slot pair follows the field, not its place in the string: a string of only minutes
        // and seconds starts at x0 but fills slots 2 to 5. A source that names no field is skipped
        // and takes up no width.
        int field = containsText(info.name, "hour") ? 0 : containsText(info.name, "minute") ? 1 : containsText(info.name, "second") ? 2 : -1;
        if (field < 0) continue;
        entry.slots[2 * field] = {slotX(x), y0};
        entry.slots[2 * field + 1] = {slotX(x + w), y0};
        entry.slotTypes[2 * field] = entry.slotTypes[2 * field + 1] = sheetType;
        // One bit per field marks those drawn without a leading zero: bit 0 for hours, 1 for
        // minutes, 2 for seconds.
        if (!info.zero_pad) entry.value5 |= 1u << field;
        x += 2 * w + d;
    }
}

}  // namespace

// For example, 3725 seconds is 1 h 2 min 5 s and packs to 0x01020500; the lowest byte stays zero.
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
    // The shifts are done unsigned because 128 hours or more reach the top bit; the returned int32
    // is then negative, but its bytes are still right.
    return static_cast<int32_t>(hours << 24 | minutes << 16 | secs << 8);
}

// All checks come before the first write, so a refused string leaves both the layout record and
// the sensor record as they were. An accepted string adds exactly one entry to each.
void lpd_prepare_sensor_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex, int) {
    DO_LOGW("..... Sensor DATA .....");
    const SpriteStringDrawable& string = mSpriteStringDrawables[srIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    const TextSettings settings = readTextSettings(crIndex);
    const int32_t initialValue = sensorInitialValue(settings);

    std::vector<DataSourceFormatInfo> infos;
    if (!set_format_of_sensor_datasources(string, settings, infos)) {
        DO_LOGW("not supported data source");
        return;
    }
    // The first source alone decides the sensor and the layout kind. The list cannot be empty
    // here, since a string without sources was refused above.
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

    // Takes the first free entry and clears it, so that fields the chosen kind does not set are
    // zero.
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
    // Multiplied in 64 bits because a large tick times 1000 does not fit 32; the result is held at
    // UINT32_MAX.
    const uint32_t period = static_cast<uint32_t>(std::min<int64_t>(int64_t{settings.tick} * 1000, UINT32_MAX));
    if (isTimeValuedSensor(sensorId)) {
        fillSensorTime(entry, infos, x0, y0, w, d, sheetType);
    } else if (infos.size() == 2) {
        // The two digit kinds order their values differently: here value1 is the period and the
        // digit counts follow, while the single kind below has the digit count in value1 and the
        // period in value2.
        entry.kind = LPD_KIND_SENSOR_TWO_PARTS;
        entry.value1 = period;
        entry.value2 = static_cast<uint32_t>(infos[0].max);
        entry.value3 = static_cast<uint32_t>(infos[1].max);
        // The first slot is the last digit of the first part, the second slot the first digit
        // after the delimiter. With x0 100, w 20, d 8 and a first part of 3 digits they are 140
        // and 168.
        entry.slots[0] = {slotX((int64_t{infos[0].max} - 1) * w + x0), y0};
        entry.slots[1] = {slotX(int64_t{infos[0].max} * w + d + x0), y0};
        entry.slotTypes[0] = entry.slotTypes[1] = sheetType;
    } else {
        entry.kind = LPD_KIND_SENSOR;
        entry.value1 = static_cast<uint32_t>(infos[0].max);
        entry.value2 = period;
        entry.value3 = static_cast<uint32_t>(settings.align);
        // Right-aligned text is anchored at its last digit: 4 digits of width 20 shift the slot by
        // 60. Other alignments keep x0.
        const int64_t shift = settings.align == TextAlign::kRight ? (int64_t{infos[0].max} - 1) * w : 0;
        entry.slots[0] = {slotX(x0 + shift), y0};
        entry.slotTypes[0] = sheetType;
    }
    ++meta->resourceCount;

    // The record keeps the shortest tick of its strings, with 0 meaning none yet: ticks of 5, 1
    // and 10 leave 1.
    if (mSensorMeta.tick == 0 || mSensorMeta.tick > static_cast<uint32_t>(settings.tick))
        mSensorMeta.tick = static_cast<uint32_t>(settings.tick);
    mSensorMeta.sensorIds[mSensorMeta.count] = static_cast<uint8_t>(sensorId);
    // Must run before the count goes up, as the id and the value share the index of the new
    // sensor.
    lpdSetSensorValue(mSensorMeta, static_cast<int>(mSensorMeta.count), static_cast<uint32_t>(initialValue));
    ++mSensorMeta.count;
    // Set but not cleared here, so one string that asks for wrist events is enough for the whole
    // record.
    if (settings.wristEvent) mSensorMeta.wristEvent = 1;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
