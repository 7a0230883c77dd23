package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAacCapabilities {
    byte[] bytes1;
    int[] ints2;
    byte[] bytes3;
    boolean flag4;
    byte[] bytes5;
}
