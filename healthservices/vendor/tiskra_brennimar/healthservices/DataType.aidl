package vendor.tiskra_brennimar.healthservices;

// The kinds of data a client tracks. The package fixes only the width; both ends agree on
// these values.
@VintfStability
@Backing(type="int")
enum DataType {
    UNKNOWN = 0,
    STEPS = 1,
    DISTANCE = 2,
    CALORIES = 3,
    FLOORS = 4,
    ELEVATION_GAIN = 5,
    HEART_RATE_BPM = 6,
    SPEED = 7,
    PACE = 8,
    LOCATION = 9,
    SWIMMING_STROKES = 10,
    SWIMMING_LAP_COUNT = 11,
    GOLF_SHOT_COUNT = 12,
    ACTIVE_EXERCISE_DURATION = 13,
}
