package vendor.vorlane.hardware.bluetooth.audio;

// An LE-audio unicast session: its streams and their codec.
@VintfStability
parcelable QevLeAudioConfiguration {
    int int1;
    List<StreamMap> streamMapList;
    int int3;
    QevLeAudioCodecConfiguration leAudioCodecConfiguration;

    @VintfStability
    parcelable StreamMap {
        char char1;
        int int2;
    }
}
