package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.Aggregation;
import vendor.tiskra_brennimar.healthservices.StatsValue;

@VintfStability
parcelable StatsData {
    int int1;
    long long2;
    StatsValue statsValue;
    @nullable Aggregation aggregation;
}
