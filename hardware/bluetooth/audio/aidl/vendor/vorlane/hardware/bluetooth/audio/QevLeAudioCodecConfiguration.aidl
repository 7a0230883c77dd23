package vendor.vorlane.hardware.bluetooth.audio;

// The codec record of an LE-audio stream.
@VintfStability
union QevLeAudioCodecConfiguration {
    QevLc3Configuration lc3Config;
    VendorConfiguration vendorConfig;

    @VintfStability
    parcelable VendorConfiguration {
        ParcelableHolder extension;
    }
}
