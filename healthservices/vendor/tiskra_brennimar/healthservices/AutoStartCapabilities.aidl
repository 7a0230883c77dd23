package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable AutoStartCapabilities {
    List<AutoStartCapability> autoStartCapabilityList;

    @VintfStability
    parcelable AutoStartCapability {
        int int1;
        int[] ints2;
    }
}
