package vendor.vorlane.hardware.gnss;

@VintfStability
parcelable QevWlanCapability {
    int meas;
    int wlanTypes;
    long int64Value;
    int apTypes;
    int wlanApAD;
    int additionalWLANMeas;
}
