package vendor.vorlane.hardware.bluetooth.audio;

// How a stream request ended, as the host reports it to the provider.
@VintfStability
@Backing(type="int")
enum QevBluetoothAudioStatus {
    UNKNOWN,
    SUCCESS,
    UNSUPPORTED_CODEC_CONFIGURATION,
    FAILURE,
    RECONFIGURATION,
}
