package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable AutoPauseEvent {
    long long1;
    byte byte2;
}
