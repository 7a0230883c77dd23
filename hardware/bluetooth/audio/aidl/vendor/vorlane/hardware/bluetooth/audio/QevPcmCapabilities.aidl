package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevPcmCapabilities {
    int[] ints1;
    byte[] bytes2;
    byte[] bytes3;
    int[] ints4;
}
