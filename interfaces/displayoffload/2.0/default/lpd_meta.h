// The records the service exchanges with the low-power display driver ("/dev/morvik_lpd"),
// and the driver's ioctl requests. The driver reads them as raw little-endian bytes, so every
// offset below is fixed by static_assert.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

static_assert(std::endian::native == std::endian::little, "driver records are little-endian");

// Layer type: which image a layer entry holds; resource slots name layers by it.
using lpd_rsc_type = uint8_t;
// Screen rotation written into every resource entry.
using lpd_rot_type = uint32_t;

constexpr lpd_rot_type LPD_ROT_0 = 0;
constexpr lpd_rot_type LPD_ROT_180 = 2;

constexpr lpd_rsc_type LPD_RSC_BACKGROUND = 1;
constexpr lpd_rsc_type LPD_RSC_COLOR = 2;
constexpr lpd_rsc_type LPD_RSC_SYSTEM_ICON = 3;
constexpr lpd_rsc_type LPD_RSC_HOUR_HAND_1 = 4;
constexpr lpd_rsc_type LPD_RSC_HOUR_HAND_2 = 5;
constexpr lpd_rsc_type LPD_RSC_MIN_HAND_1 = 6;
constexpr lpd_rsc_type LPD_RSC_MIN_HAND_2 = 7;
constexpr lpd_rsc_type LPD_RSC_SEC_HAND = 8;
constexpr lpd_rsc_type LPD_RSC_IMAGE_FIRST = 12;
constexpr lpd_rsc_type LPD_RSC_IMAGE_MORE = 13;
constexpr lpd_rsc_type LPD_RSC_GLYPH_BASE = 15;  // + index in the glyph-sheet list

// Resource kinds of the layout record.
enum lpd_resource_kind : uint8_t {
    LPD_KIND_BACKGROUND = 1,
    LPD_KIND_COLOR = 2,
    LPD_KIND_SYSTEM_ICON = 3,
    LPD_KIND_HANDS = 4,
    LPD_KIND_CLOCK = 5,
    LPD_KIND_IMAGE = 6,
    LPD_KIND_SENSOR = 9,
    LPD_KIND_SENSOR_TIME = 15,
    LPD_KIND_SENSOR_TWO_PARTS = 16,
};

constexpr uint32_t LPD_META_HEADER = 0x00010102;
constexpr int LPD_MAX_LAYERS = 10;
constexpr int LPD_MAX_RESOURCES = 13;
constexpr int LPD_MAX_SLOTS = 10;
// Layers and resources beyond these stay free for the system icon.
constexpr uint32_t LPD_LAYER_LIMIT = 9;
constexpr uint32_t LPD_RESOURCE_LIMIT = 12;

// One image in the driver's memory.
struct lpd_layer {
    lpd_rsc_type type;
    uint8_t reserved0[3];
    uint32_t width;
    uint32_t height;
    uint8_t reserved1;
    uint8_t reserved2[3];
    uint32_t param0;  // hands: pivot x; glyph sheets: number of sprites
    uint32_t param1;  // hands: pivot y; glyph sheets: width of one sprite
    uint32_t param2;  // glyph sheets: height
    uint8_t reserved3[20];
    uint8_t valid;
    uint8_t reserved4[3];
    uint32_t size;    // image bytes
    uint32_t offset;  // page-aligned byte offset in the driver memory
};

struct lpd_slot {
    int32_t x;
    int32_t y;
};

// One element of the face that the controller updates or places.
struct lpd_resource {
    uint8_t kind;
    uint8_t reserved0[3];
    uint32_t active;
    lpd_rot_type rotation;
    uint32_t value0;
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
    int32_t value4;  // initial value; -1 when the client gave none
    uint32_t value5;
    uint8_t reserved1[8];
    lpd_slot slots[LPD_MAX_SLOTS];
    lpd_rsc_type slotTypes[LPD_MAX_SLOTS];
    uint8_t reserved2[2];
};

// The layout record sent with commands 101, 102 and 202.
struct lpd_composer_meta {
    uint32_t header;
    uint32_t reserved0;
    uint32_t enabled;
    uint8_t reserved1[12];
    uint32_t layerCount;
    uint32_t resourceCount;
    lpd_layer layers[LPD_MAX_LAYERS];
    lpd_resource resources[LPD_MAX_RESOURCES];
};

constexpr int LPD_MAX_SENSORS = 7;

// Sensor configuration (command 203) and read-back (command 205). The values are unaligned
// 32-bit words, so they are kept as bytes and read through lpdSensorValue().
struct lpd_sensor_meta {
    uint32_t tick;
    uint32_t count;
    uint32_t wristEvent;
    uint32_t brightnessMode;
    uint8_t reserved0[12];
    uint8_t sensorIds[LPD_MAX_SENSORS];
    uint8_t sensorValues[4 * LPD_MAX_SENSORS];
    uint8_t reserved1;
};

constexpr uint32_t LPD_BRIGHTNESS_AUTO = 0;
constexpr uint32_t LPD_BRIGHTNESS_MANUAL = 1;
constexpr uint32_t LPD_BRIGHTNESS_AUTO_ONLY = 2;

constexpr int LPD_MAX_BRIGHTNESS_POINTS = 20;

struct lpd_brightness_point {
    uint32_t nits;
    uint32_t brightness;
};

// Brightness curve (command 204).
struct lpd_brightness_meta {
    uint32_t autoBrightnessOn;
    uint32_t count;
    lpd_brightness_point points[LPD_MAX_BRIGHTNESS_POINTS];
};

static_assert(sizeof(lpd_layer) == 60);
static_assert(offsetof(lpd_layer, width) == 4 && offsetof(lpd_layer, height) == 8);
static_assert(offsetof(lpd_layer, reserved1) == 12 && offsetof(lpd_layer, param0) == 16);
static_assert(offsetof(lpd_layer, param1) == 20 && offsetof(lpd_layer, param2) == 24);
static_assert(offsetof(lpd_layer, valid) == 48 && offsetof(lpd_layer, size) == 52);
static_assert(offsetof(lpd_layer, offset) == 56);

static_assert(sizeof(lpd_resource) == 136);
static_assert(offsetof(lpd_resource, active) == 4 && offsetof(lpd_resource, rotation) == 8);
static_assert(offsetof(lpd_resource, value0) == 12 && offsetof(lpd_resource, value5) == 32);
static_assert(offsetof(lpd_resource, slots) == 44 && offsetof(lpd_resource, slotTypes) == 124);

static_assert(sizeof(lpd_composer_meta) == 2400);
static_assert(offsetof(lpd_composer_meta, enabled) == 8);
static_assert(offsetof(lpd_composer_meta, layerCount) == 24);
static_assert(offsetof(lpd_composer_meta, resourceCount) == 28);
static_assert(offsetof(lpd_composer_meta, layers) == 32);
static_assert(offsetof(lpd_composer_meta, resources) == 632);

static_assert(sizeof(lpd_sensor_meta) == 64);
static_assert(offsetof(lpd_sensor_meta, count) == 4 && offsetof(lpd_sensor_meta, wristEvent) == 8);
static_assert(offsetof(lpd_sensor_meta, brightnessMode) == 12);
static_assert(offsetof(lpd_sensor_meta, sensorIds) == 28);
static_assert(offsetof(lpd_sensor_meta, sensorValues) == 35);

static_assert(sizeof(lpd_brightness_meta) == 168);
static_assert(offsetof(lpd_brightness_meta, points) == 8);

// Appends a layer entry (valid, at `offset`) or a resource entry (active, with slot 0 of
// `slotType`) to the layout record; the caller has checked that it has room.
lpd_layer& lpdAppendLayer(lpd_composer_meta& meta, lpd_rsc_type type, uint32_t width, uint32_t height,
                          uint32_t size, uint32_t offset);
lpd_resource& lpdAppendResource(lpd_composer_meta& meta, uint8_t kind, lpd_rot_type rotation,
                                lpd_rsc_type slotType);

// Sensor entry i of a record; i must be below LPD_MAX_SENSORS.
uint32_t lpdSensorValue(const lpd_sensor_meta& meta, int i);
void lpdSetSensorValue(lpd_sensor_meta& meta, int i, uint32_t value);

// Linux ioctl encoding: direction (write) in bits 30-31, record size in 16-29, type 'l' in
// 8-15, number in 0-7. All six commands are encoded as writes, the read-back included.
constexpr unsigned long lpdRequest(unsigned nr, size_t size) {
    return (1ul << 30) | (static_cast<unsigned long>(size) << 16) | ('l' << 8) | nr;
}

constexpr unsigned long LPD_IOCTL_STOP = lpdRequest(101, sizeof(lpd_composer_meta));
constexpr unsigned long LPD_IOCTL_UPDATE_AND_START = lpdRequest(102, sizeof(lpd_composer_meta));
constexpr unsigned long LPD_IOCTL_PREPARE = lpdRequest(202, sizeof(lpd_composer_meta));
constexpr unsigned long LPD_IOCTL_SET_SENSOR = lpdRequest(203, sizeof(lpd_sensor_meta));
constexpr unsigned long LPD_IOCTL_SET_BRIGHTNESS = lpdRequest(204, sizeof(lpd_brightness_meta));
constexpr unsigned long LPD_IOCTL_GET_SENSOR = lpdRequest(205, sizeof(lpd_sensor_meta));

static_assert(LPD_IOCTL_STOP == 0x49606c65);
static_assert(LPD_IOCTL_UPDATE_AND_START == 0x49606c66);
static_assert(LPD_IOCTL_PREPARE == 0x49606cca);
static_assert(LPD_IOCTL_SET_SENSOR == 0x40406ccb);
static_assert(LPD_IOCTL_SET_BRIGHTNESS == 0x40a86ccc);
static_assert(LPD_IOCTL_GET_SENSOR == 0x40406ccd);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
