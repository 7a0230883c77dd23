package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable GolfShotDetectionParams {
    byte byte1;
}
