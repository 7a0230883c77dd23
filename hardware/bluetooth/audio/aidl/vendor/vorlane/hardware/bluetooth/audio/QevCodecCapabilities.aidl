package vendor.vorlane.hardware.bluetooth.audio;

// A codec's capabilities: which codec the union holds, and its record.
// A vendor codec carries its own record in the extension holder, which this package does not read.
@VintfStability
parcelable QevCodecCapabilities {
    int int1;
    Capabilities capabilities;

    @VintfStability
    union Capabilities {
        QevSbcCapabilities sbcCapabilities;
        QevAacCapabilities aacCapabilities;
        QevLdacCapabilities ldacCapabilities;
        QevAptxCapabilities aptxCapabilities;
        QevAptxAdaptiveCapabilities aptxAdaptiveCapabilities;
        QevLc3Capabilities lc3Capabilities;
        QevKivCapabilities kivCapabilities;
        VendorCapabilities vendorCapabilities;
        @nullable QevOpusCapabilities opusCapabilities;
    }

    @VintfStability
    parcelable VendorCapabilities {
        ParcelableHolder extension;
    }
}
