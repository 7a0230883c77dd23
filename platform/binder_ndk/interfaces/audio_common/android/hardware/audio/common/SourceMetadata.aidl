package android.hardware.audio.common;

import android.hardware.audio.common.PlaybackTrackMetadata;

// The tracks an output stream plays.
@VintfStability
parcelable SourceMetadata {
    PlaybackTrackMetadata[] tracks;
}
