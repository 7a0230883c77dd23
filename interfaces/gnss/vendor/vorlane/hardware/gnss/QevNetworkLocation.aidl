package vendor.vorlane.hardware.gnss;

@VintfStability
parcelable QevNetworkLocation {
    int flags;
    double lat;
    double lon;
    double alt;
    float horAcc;
    float altAcc;
    long int64Value;
}
