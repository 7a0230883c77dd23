package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAptxAdaptiveCapabilities {
    int[] ints1;
    int[] ints2;
    byte[] bytes3;
    int[] ints4;
    QevAptxSinkBuffering aptxSinkBuffering;
    QevAptxAdaptiveTimeToPlay aptxAdaptiveTimeToPlay;
    int int7;
    int int8;
    byte[] bytes9;
}
