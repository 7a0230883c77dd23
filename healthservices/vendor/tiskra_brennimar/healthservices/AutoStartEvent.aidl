package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable AutoStartEvent {
    long long1;
    int int2;
    byte byte3;
}
