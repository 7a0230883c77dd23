package vendor.host.ndktest;

@VintfStability
parcelable Aggregation {
    byte byte1;
    int int2;
}
