package vendor.vorlane.hardware.bluetooth.audio;

// An LE-audio broadcast session: its streams, each with its codec.
@VintfStability
parcelable QevLeAudioBroadcastConfiguration {
    int int1;
    List<BroadcastStreamMap> broadcastStreamMapList;

    @VintfStability
    parcelable BroadcastStreamMap {
        char char1;
        int int2;
        QevLeAudioCodecConfiguration leAudioCodecConfiguration;
    }
}
