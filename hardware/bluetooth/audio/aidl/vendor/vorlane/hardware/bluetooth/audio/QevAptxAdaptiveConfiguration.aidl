package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAptxAdaptiveConfiguration {
    int int1;
    int int2;
    byte byte3;
    int int4;
    QevAptxSinkBuffering aptxSinkBuffering;
    QevAptxAdaptiveTimeToPlay aptxAdaptiveTimeToPlay;
    int int7;
    int int8;
    byte[] bytes9;
}
