package vendor.vorlane.hardware.bluetooth.audio;

// The maker's own codec. Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevKivConfiguration {
    int int1;
    byte byte2;
    byte byte3;
}
