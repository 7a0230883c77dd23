package android.hardware.audio.common;

// One capture track of a stream: its source and its gain.
@VintfStability
parcelable RecordTrackMetadata {
    int source;
    float gain;
}
