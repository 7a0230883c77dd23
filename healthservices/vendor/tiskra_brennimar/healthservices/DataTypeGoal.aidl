package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.Aggregation;

@VintfStability
parcelable DataTypeGoal {
    int int1;
    GoalThreshold goalThreshold;
    byte byte3;
    int int4;
    int int5;
    int int6;
    @nullable Aggregation aggregation;

    // The float comes first here, unlike MetricValue.
    @VintfStability
    union GoalThreshold {
        float floatValue;
        int intValue;
        byte[] bytesValue;
    }
}
