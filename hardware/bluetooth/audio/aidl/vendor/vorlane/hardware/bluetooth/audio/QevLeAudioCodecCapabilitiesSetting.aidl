package vendor.vorlane.hardware.bluetooth.audio;

// One LE-audio capability setting: two unicast directions and broadcast.
@VintfStability
parcelable QevLeAudioCodecCapabilitiesSetting {
    QevUnicastCapability unicastCapability1;
    QevUnicastCapability unicastCapability2;
    QevBroadcastCapability broadcastCapability;
}
