package vendor.vorlane.hardware.bluetooth.audio;

// What one LE-audio unicast direction can do.
@VintfStability
parcelable QevUnicastCapability {
    int int1;
    int int2;
    int int3;
    int int4;
    LeAudioCodecCapabilities leAudioCodecCapabilities;

    @VintfStability
    union LeAudioCodecCapabilities {
        QevLc3Capabilities lc3Capabilities;
        VendorCapabilities vendorCapabilities;
    }

    @VintfStability
    parcelable VendorCapabilities {
        ParcelableHolder extension;
    }
}
