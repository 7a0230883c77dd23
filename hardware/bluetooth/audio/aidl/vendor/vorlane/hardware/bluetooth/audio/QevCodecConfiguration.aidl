package vendor.vorlane.hardware.bluetooth.audio;

// A codec's configuration: common members, then the codec's own record.
@VintfStability
parcelable QevCodecConfiguration {
    int int1;
    int int2;
    int int3;
    boolean flag4;
    CodecSpecific codecSpecific;

    @VintfStability
    union CodecSpecific {
        QevSbcConfiguration sbcConfig;
        QevAacConfiguration aacConfig;
        QevLdacConfiguration ldacConfig;
        QevAptxConfiguration aptxConfig;
        QevAptxAdaptiveConfiguration aptxAdaptiveConfig;
        QevLc3Configuration lc3Config;
        QevKivConfiguration kivConfig;
        VendorConfiguration vendorConfig;
        @nullable QevOpusConfiguration opusConfig;
    }

    @VintfStability
    parcelable VendorConfiguration {
        int int1;
        char char2;
        ParcelableHolder extension;
    }
}
