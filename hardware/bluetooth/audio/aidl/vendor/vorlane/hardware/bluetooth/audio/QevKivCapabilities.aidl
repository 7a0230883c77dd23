package vendor.vorlane.hardware.bluetooth.audio;

// The maker's own codec. Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevKivCapabilities {
    int[] ints1;
    byte[] bytes2;
    byte[] bytes3;
}
