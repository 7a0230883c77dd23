package vendor.vorlane.hardware.bluetooth.audio;

// The kind of session a provider serves (the same values as the 2.0 package's).
@VintfStability
@Backing(type="byte")
enum QevSessionType {
    UNKNOWN,
    A2DP_SOFTWARE_ENCODING,
    A2DP_HARDWARE_OFFLOAD,
    HEARING_AID_SOFTWARE_ENCODING,
    LE_AUDIO_SOFTWARE_ENCODING,
    LE_AUDIO_SOFTWARE_DECODING,
    LE_AUDIO_HARDWARE_OFFLOAD_ENCODING,
    LE_AUDIO_HARDWARE_OFFLOAD_DECODING,
    LE_AUDIO_BROADCAST_SOFTWARE_ENCODING,
    LE_AUDIO_BROADCAST_HARDWARE_OFFLOAD_ENCODING,
}
