package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.DataTypeGoal;

@VintfStability
parcelable AchievedGoal {
    DataTypeGoal dataTypeGoal;
    long long2;
    int int3;
}
