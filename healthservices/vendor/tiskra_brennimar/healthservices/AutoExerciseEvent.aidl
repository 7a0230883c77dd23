package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.AutoPauseEvent;
import vendor.tiskra_brennimar.healthservices.AutoStartEvent;
import vendor.tiskra_brennimar.healthservices.AutoStopEvent;

@VintfStability
union AutoExerciseEvent {
    AutoPauseEvent autoPauseEvent;
    AutoStopEvent autoStopEvent;
    AutoStartEvent autoStartEvent;
}
