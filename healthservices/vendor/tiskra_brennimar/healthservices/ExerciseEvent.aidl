package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.GolfShotDetectionEvent;

@VintfStability
union ExerciseEvent {
    GolfShotDetectionEvent golfShotDetectionEvent;
}
