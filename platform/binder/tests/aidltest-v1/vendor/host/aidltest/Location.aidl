package vendor.host.aidltest;

@VintfStability
parcelable Location {
    int flags;
    double lat;
    double lon;
    float accuracy;
}
