package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable AutoStartConfig {
    int int1;
    long long2;
}
