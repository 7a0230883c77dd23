package android.hardware.audio.common;

// One playback track of a stream: what it is used for, its content and its gain.
@VintfStability
parcelable PlaybackTrackMetadata {
    int usage;
    int contentType;
    float gain;
}
