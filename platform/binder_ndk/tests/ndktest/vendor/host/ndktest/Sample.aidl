package vendor.host.ndktest;

import vendor.host.ndktest.Aggregation;
import vendor.host.ndktest.Value;

// A union member and a nullable parcelable member.
@VintfStability
parcelable Sample {
    int int1;
    long long2;
    Value value;
    byte byte4;
    @nullable Aggregation aggregation;
}
