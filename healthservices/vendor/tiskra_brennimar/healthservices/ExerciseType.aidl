package vendor.tiskra_brennimar.healthservices;

// The exercises automatic detection and tracking know. The package fixes only the width;
// both ends agree on these values.
@VintfStability
@Backing(type="int")
enum ExerciseType {
    UNKNOWN = 0,
    WALKING = 1,
    RUNNING = 2,
    BIKING = 3,
    HIKING = 4,
    SWIMMING_POOL = 5,
    SWIMMING_OPEN_WATER = 6,
    GOLF = 7,
    WORKOUT = 8,
}
