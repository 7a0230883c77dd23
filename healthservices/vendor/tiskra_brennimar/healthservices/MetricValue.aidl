package vendor.tiskra_brennimar.healthservices;

// The int comes first here, unlike DataTypeGoal.GoalThreshold.
@VintfStability
union MetricValue {
    int intValue;
    float floatValue;
    byte[] bytesValue;
}
