package vendor.vorlane.hardware.bluetooth.audio;

// Members are named by kind and position; their values are agreed between the two ends.
@VintfStability
parcelable QevLc3Capabilities {
    byte[] bytes1;
    int[] ints2;
    int[] ints3;
    int[] ints4;
    byte[] bytes5;
    byte[] bytes6;
}
