package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.AggregationConfig;

@VintfStability
parcelable AggregationConfigWithStartInfo {
    int int1;
    long long2;
    AggregationConfig aggregationConfig;
}
