package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevSbcConfiguration {
    int int1;
    byte byte2;
    byte byte3;
    byte byte4;
    byte byte5;
    byte byte6;
    int int7;
    int int8;
}
