// The digital clock: one resource entry whose four slots hold the hour and minute digits.
#include "Saturate.h"
#include "ServiceLog.h"
#include "TextLayerParts.h"
#include "TextSettings.h"
#include "WatchFaceTree.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

// Ties a data source name to the run of digit slots it fills, from start for length slots.
struct ClockBinding {
    const char* name;
    int32_t start;
    int32_t length;
};

// Slots 0 and 1 are the hour digits, 2 and 3 the minute digits. The 12 and 24 hour names share
// slots, so one entry can hold only one of them. Names are compared whole, so the order of rows
// does not matter.
constexpr ClockBinding kClockBindings[] = {
    {"time.hour12.digit1", 0, 1}, {"time.hour24.digit1", 0, 1}, {"time.hour12.digit2", 1, 1},
    {"time.hour24.digit2", 1, 1}, {"time.min.digit1", 2, 1},    {"time.min.digit2", 3, 1},
    {"time.hour12", 0, 2},        {"time.hour24", 0, 2},        {"time.min", 2, 2},
};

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

float boundFloat(const V2_0::BindableValue& b) { return getPrimitiveValue(static_cast<int>(b.value), b.type); }

}  // namespace

// All sources are resolved first, then the sheet, then the target entry, and only then are slots
// written. The three indexes must be valid, as they are used without a range check.
void lpd_prepare_digital_font_layout(lpd_composer_meta* meta, int tgIndex, int srIndex, int crIndex) {
    const SpriteStringDrawable& string = mSpriteStringDrawables[srIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    const TextSettings settings = readTextSettings(crIndex);

    std::vector<DataSourceFormatInfo> infos;
    bool ok = set_format_of_datasources(collectSources(string), infos);
    // One source without a slot range rejects the whole string, and after the first failure the
    // remaining sources are no longer looked up.
    for (auto& info : infos) ok = ok && get_digital_clock_position_info(info);
    if (!ok) {
        DO_LOGW("not supported data source");
        return;
    }
    uint32_t hourFormat = settings.hourFormat;
    for (const auto& info : infos) {
        DO_LOGD("dataSrcFmtInfo: %s, zero_pad(%d), max(%d), start(%d), length(%d)", info.name.c_str(),
                info.zero_pad, info.max, info.start, info.length);
        // An hour format of 0 in the settings leaves the choice to the source names: "time.hour24"
        // turns it into 2, "time.hour12" leaves 0. A nonzero setting is kept.
        if (settings.hourFormat == 0 && info.start == 0 && containsText(info.name, "hour24") &&
            !containsText(info.name, "hour12"))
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
    // A single-source string may join the clock entry just before it, so hours and minutes drawn
    // as separate strings share one entry. After "time.hour24" has filled slots 0 and 1,
    // "time.min" finds 2 and 3 free and joins; a second "time.hour24" finds slot 0 taken and gets
    // a new entry. A type of 0 marks a free slot.
    if (infos.size() == 1 && r > 0 && meta->resources[r - 1].kind == LPD_KIND_CLOCK) {
        const lpd_resource& previous = meta->resources[r - 1];
        bool free = true;
        for (int s = infos[0].start; s < infos[0].start + infos[0].length; ++s) free = free && previous.slotTypes[s] == 0;
        if (free) --r;
    }
    const bool isNew = r == meta->resourceCount;
    lpd_resource& entry = meta->resources[r];
    // Only a new entry is cleared; a joined one must keep the slots its first string wrote.
    if (isNew) entry = {};
    entry.kind = LPD_KIND_CLOCK;
    entry.active = 1;
    entry.rotation = mRotationType;
    // The first nonzero hour format stays, so a minute string joining later cannot replace the one
    // set by the hours.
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
            // With x0 = 100, w = 20 and d = 10, an hour and minute string puts its digits at 100,
            // 120, 150 and 170. A lone minute string counts from its own group instead: x0 = 200
            // gives 210 and 230.
            if (info.start >= 2) x = (infos.size() == 1 ? x : x0 + static_cast<float>(s) * w) + d;
            entry.slots[s] = {static_cast<int32_t>(saturateToUint32(x)), static_cast<int32_t>(saturateToUint32(y0))};
            entry.slotTypes[s] = sheetType;
        }
    }
    // Raised last and only for a new entry; a joined entry is already counted.
    if (isNew) ++meta->resourceCount;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
