package vendor.vorlane.hardware.bluetooth.audio;

// Where playback stands, and when that was read.
@VintfStability
parcelable QevPresentationPosition {
    long long1;
    long long2;
    TimeSpec timeSpec;

    @VintfStability
    parcelable TimeSpec {
        long long1;
        long long2;
    }
}
