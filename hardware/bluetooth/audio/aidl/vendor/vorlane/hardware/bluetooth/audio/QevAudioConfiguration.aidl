package vendor.vorlane.hardware.bluetooth.audio;

// The configuration a session runs with.
@VintfStability
union QevAudioConfiguration {
    QevPcmConfiguration pcmConfig;
    QevCodecConfiguration codecConfig;
    QevLeAudioConfiguration leAudioConfig;
    QevLeAudioBroadcastConfiguration leAudioBroadcastConfig;
}
