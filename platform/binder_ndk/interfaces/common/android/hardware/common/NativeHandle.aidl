package android.hardware.common;

// A handle as the platform passes it between processes: descriptors and plain words.
@VintfStability
parcelable NativeHandle {
    ParcelFileDescriptor[] fds;
    int[] ints;
}
