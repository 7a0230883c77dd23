package android.hardware.common.fmq;

// The flavour of a queue with one reader and one writer that wait for each other.
@VintfStability
parcelable SynchronizedReadWrite {
}
