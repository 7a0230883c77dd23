package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevAptxCapabilities {
    int[] ints1;
    byte[] bytes2;
    byte[] bytes3;
}
