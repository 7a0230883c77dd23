package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.AutoExerciseEvent;
import vendor.tiskra_brennimar.healthservices.ExerciseEvent;
import vendor.tiskra_brennimar.healthservices.HealthEvent;
import vendor.tiskra_brennimar.healthservices.LocationData;
import vendor.tiskra_brennimar.healthservices.MetricData;
import vendor.tiskra_brennimar.healthservices.StatsData;

@VintfStability
union DataUpdate {
    MetricData metricData;
    LocationData locationData;
    StatsData statsData;
    HealthEvent healthEvent;
    AutoExerciseEvent autoExerciseEvent;
    ExerciseEvent exerciseEvent;
}
