package vendor.vorlane.hardware.bluetooth.audio;

// Reports what each session type can do and opens its provider.
@VintfStability
interface IQevBluetoothAudioProviderFactory {
    QevAudioCapabilities[] qevGetProviderCapabilities(QevSessionType sessionType);
    IQevBluetoothAudioProvider qevOpenProvider(QevSessionType sessionType);
}
