package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable Aggregation {
    byte byte1;
    int int2;
}
