package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.AggregationConfig;
import vendor.tiskra_brennimar.healthservices.AggregationConfigWithStartInfo;
import vendor.tiskra_brennimar.healthservices.AutoStartCapabilities;
import vendor.tiskra_brennimar.healthservices.AutoStartConfig;
import vendor.tiskra_brennimar.healthservices.AutoStartEvent;
import vendor.tiskra_brennimar.healthservices.DataType;
import vendor.tiskra_brennimar.healthservices.DataTypeGoal;
import vendor.tiskra_brennimar.healthservices.DataTypeOffset;
import vendor.tiskra_brennimar.healthservices.ExerciseType;
import vendor.tiskra_brennimar.healthservices.Gender;
import vendor.tiskra_brennimar.healthservices.GolfShotDetectionParams;
import vendor.tiskra_brennimar.healthservices.HrAlertParams;
import vendor.tiskra_brennimar.healthservices.IHealthServicesCallback;
import vendor.tiskra_brennimar.healthservices.MetricsMapping;
import vendor.tiskra_brennimar.healthservices.TrackingConfig;

// How a client configures and drives health tracking. Whoever may call the test mode and the
// vendor configuration block is the serving process's decision; the interface checks no caller.
@VintfStability
interface IHealthServices {
    List<DataTypeGoal> getSupportedGoals();
    DataType[] getSupportedMetrics();
    AutoStartCapabilities getAutoStartCapabilities();
    ExerciseType[] getAutoPauseAndResumeEnabledExerciseTypes();
    ExerciseType[] getAutoStopEnabledExerciseTypes();
    void startAutomaticExerciseDetection(in List<AutoStartConfig> configs, in @nullable AutoStartEvent event);
    void stopAutomaticExerciseDetection(in ExerciseType[] exerciseTypes);
    void startTracking(in TrackingConfig config, in DataType[] dataTypes, in List<DataTypeOffset> offsets,
            boolean flag);
    void pauseTracking(in DataType[] dataTypes);
    void resumeTracking(in DataType[] dataTypes);
    void stopTracking(in DataType[] dataTypes);
    void flush(int requestId, in DataType[] dataTypes);
    void updateTrackingConfig(in TrackingConfig config, in DataType[] dataTypes);
    void resetDataTypeOffsets(in List<DataTypeOffset> offsets);
    void addGoal(in DataTypeGoal goal);
    void removeGoal(in DataTypeGoal goal);
    void setDataListener(in IHealthServicesCallback callback);
    void setHeartRateAlertParams(in HrAlertParams params);
    void setProfile(float weight, float height, int age, Gender gender);
    void setSwimmingPoolLength(int length);
    void setGolfShotDetectionParams(in GolfShotDetectionParams params);
    void setOemCustomConfiguration(int id, in byte[] data);
    void setTestMode(boolean enabled);
    List<MetricsMapping> getSupportedMetricsMapping();
    void startTrackingWithAggregations(in TrackingConfig config, in DataType[] dataTypes,
            in List<DataTypeOffset> offsets, boolean flag, in List<AggregationConfigWithStartInfo> aggregations);
    void startNewAggregations(in List<AggregationConfig> aggregations);
    void setSwimmingPoolLengthMeters(float length);
    void removeGoalById(int goalId);
}
