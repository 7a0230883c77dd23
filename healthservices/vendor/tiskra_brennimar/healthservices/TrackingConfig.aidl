package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable TrackingConfig {
    int int1;
    boolean flag2;
    int int3;
    int int4;
}
