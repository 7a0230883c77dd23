package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.StatsValue;

@VintfStability
parcelable StatsOffset {
    int int1;
    int int2;
    long long3;
    StatsValue statsValue;
}
