package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAptxConfiguration {
    int int1;
    byte byte2;
    byte byte3;
}
