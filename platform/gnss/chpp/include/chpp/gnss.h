// CHPP's GNSS client as a GNSS PAL, and the GNSS event records it delivers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chpp/app.h"

// A caller asks chppPalGnssGetApi for a function table, calls open with the system interface and
// its callbacks, then starts sessions through the control functions. Results come back through the
// callbacks, and events are handed back through the matching release function. No function takes a
// context pointer, so the table serves a single shared GNSS state.
#define CHPP_PAL_GNSS_API_VERSION 0x01040000u  // 1.4

extern "C" {

struct chreGnssLocationEvent {
    uint64_t timestamp;
    // Degrees times 10^7, so 37.5 degrees is 375000000. The largest longitude, 180 degrees, gives
    // 1800000000 and still fits an int32_t.
    int32_t latitude_deg_e7;
    int32_t longitude_deg_e7;
    float altitude;
    float speed;
    float bearing;
    float accuracy;
    uint16_t flags;
    uint16_t reserved;
    float altitude_accuracy;
    float speed_accuracy;
    float bearing_accuracy;
};

struct chreGnssClock {
    int64_t time_ns;
    // The whole nanoseconds of the bias; bias_ns adds the fraction. A float alone could not hold a
    // bias of this size to the nanosecond.
    int64_t full_bias_ns;
    float bias_ns;
    float drift_nsps;
    float bias_uncertainty_ns;
    float drift_uncertainty_nsps;
    uint32_t hw_clock_discontinuity_count;
    uint16_t flags;
    uint16_t reserved;
};

struct chreGnssMeasurement {
    int64_t time_offset_ns;
    int64_t accumulated_delta_range_um;
    int64_t received_sv_time_in_ns;
    int64_t received_sv_time_uncertainty_in_ns;
    float pseudorange_rate_mps;
    float pseudorange_rate_uncertainty_mps;
    float accumulated_delta_range_uncertainty_m;
    float c_n0_dbhz;
    float carrier_frequency_hz;
    uint16_t state;
    uint16_t accumulated_delta_range_state;
    int16_t svid;
    uint8_t constellation;
    uint8_t multipath_indicator;
    float snr_db;
};

struct chreGnssDataEvent {
    uint8_t version;
    uint8_t measurement_count;
    uint8_t reserved[6];
    chreGnssClock clock;
    // Points at measurement_count records stored outside the event, so copying the struct does not
    // copy them. They must stay valid until the event is released.
    const chreGnssMeasurement* measurements;
};

struct chrePalGnssCallbacks {
    void (*requestStateResync)(void);
    void (*locationStatusChangeCallback)(bool enabled, uint8_t errorCode);
    void (*locationEventCallback)(chreGnssLocationEvent* event);
    void (*measurementStatusChangeCallback)(bool enabled, uint8_t errorCode);
    void (*measurementEventCallback)(chreGnssDataEvent* event);
};

struct chrePalGnssApi {
    uint32_t moduleVersion;
    bool (*open)(const chrePalSystemApi* systemApi, const chrePalGnssCallbacks* callbacks);
    void (*close)(void);
    uint32_t (*getCapabilities)(void);
    bool (*controlLocationSession)(bool enable, uint32_t minIntervalMs, uint32_t minTimeToNextFixMs);
    void (*releaseLocationEvent)(chreGnssLocationEvent* event);
    bool (*controlMeasurementSession)(bool enable, uint32_t minIntervalMs);
    void (*releaseMeasurementDataEvent)(chreGnssDataEvent* event);
    bool (*configurePassiveLocationListener)(bool enable);
};

// The GNSS PAL of the requested major version 1, else null.
const chrePalGnssApi* chppPalGnssGetApi(uint32_t requestedApiVersion);

// The operations the GNSS client was asked for, in order, as text ("location 1 1000 0",
// "measurement 1 1000", "passive 1", "open", "close"); taken out by this call.
size_t chppGnssClientTakeCalls(char (*out)[48], size_t capacity);

}  // extern "C"
