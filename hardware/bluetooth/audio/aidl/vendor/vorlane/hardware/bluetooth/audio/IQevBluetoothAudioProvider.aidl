package vendor.vorlane.hardware.bluetooth.audio;

import android.hardware.common.fmq.MQDescriptor;
import android.hardware.common.fmq.SynchronizedReadWrite;

// One audio session: started with the host's port and a configuration, it hands back the
// queue that carries the audio.
@VintfStability
interface IQevBluetoothAudioProvider {
    void qevEndSession();
    MQDescriptor<byte, SynchronizedReadWrite> qevStartSession(in IQevBluetoothAudioPort hostIf,
            in QevAudioConfiguration audioConfig, in QevLatencyMode[] supportedLatencyModes);
    void qevStreamStarted(QevBluetoothAudioStatus status);
    void qevStreamSuspended(QevBluetoothAudioStatus status);
    void qevUpdateAudioConfiguration(in QevAudioConfiguration audioConfig);
    void qevSetLowLatencyModeAllowed(boolean allowed);
}
