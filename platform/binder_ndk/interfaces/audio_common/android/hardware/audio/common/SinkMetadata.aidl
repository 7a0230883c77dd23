package android.hardware.audio.common;

import android.hardware.audio.common.RecordTrackMetadata;

// The tracks an input stream records.
@VintfStability
parcelable SinkMetadata {
    RecordTrackMetadata[] tracks;
}
