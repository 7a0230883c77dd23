package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevOpusConfiguration {
    byte byte1;
    int int2;
    int int3;
    int int4;
    byte byte5;
    byte byte6;
}
