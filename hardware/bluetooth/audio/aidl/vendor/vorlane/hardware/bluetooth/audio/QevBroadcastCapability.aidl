package vendor.vorlane.hardware.bluetooth.audio;

// What LE-audio broadcast can do; either list may be absent, and so may any of its entries.
@VintfStability
parcelable QevBroadcastCapability {
    int int1;
    int int2;
    int int3;
    LeAudioCodecCapabilities leAudioCodecCapabilities;

    @VintfStability
    union LeAudioCodecCapabilities {
        @nullable List<@nullable QevLc3Capabilities> lc3Capabilities;
        @nullable List<@nullable VendorCapabilities> vendorCapabilities;
    }

    @VintfStability
    parcelable VendorCapabilities {
        ParcelableHolder extension;
    }
}
