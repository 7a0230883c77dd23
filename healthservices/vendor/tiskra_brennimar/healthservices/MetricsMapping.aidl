package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable MetricsMapping {
    int[] ints1;
    int[] ints2;
}
