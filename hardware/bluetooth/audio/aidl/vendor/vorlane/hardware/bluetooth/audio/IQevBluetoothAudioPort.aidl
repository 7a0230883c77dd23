package vendor.vorlane.hardware.bluetooth.audio;

import android.hardware.audio.common.SinkMetadata;
import android.hardware.audio.common.SourceMetadata;

// The host's side of a session, through which the provider drives and queries it.
@VintfStability
interface IQevBluetoothAudioPort {
    QevPresentationPosition qevGetPresentationPosition();
    void qevStartStream(boolean isLowLatency);
    void qevStopStream();
    void qevSuspendStream();
    void qevUpdateSourceMetadata(in SourceMetadata sourceMetadata);
    void qevUpdateSinkMetadata(in SinkMetadata sinkMetadata);
    void qevSetLatencyMode(QevLatencyMode latencyMode);
    QevAudioConfiguration qevGetAudioConfiguration();
}
