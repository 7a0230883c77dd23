package vendor.vorlane.hardware.bluetooth.audio;

// What a provider can do for a session type: one entry per PCM form, codec or LE-audio setting.
@VintfStability
union QevAudioCapabilities {
    QevPcmCapabilities pcmCapabilities;
    QevCodecCapabilities codecCapabilities;
    QevLeAudioCodecCapabilitiesSetting leAudioCapabilities;
}
