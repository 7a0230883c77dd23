package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable GolfShotDetectionEvent {
    long long1;
    int int2;
}
