package vendor.host.ndktest;

// A generic parcelable, as queue descriptors are: its parameters only name the kind of what
// it describes.
@VintfStability
parcelable Envelope<T, Flavor> {
    int quantum;
    int[] ints;
    long flags;
}
