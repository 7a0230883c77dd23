package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAacConfiguration {
    byte byte1;
    int int2;
    byte byte3;
    boolean flag4;
    byte byte5;
}
