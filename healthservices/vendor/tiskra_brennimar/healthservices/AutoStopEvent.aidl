package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable AutoStopEvent {
    long long1;
}
