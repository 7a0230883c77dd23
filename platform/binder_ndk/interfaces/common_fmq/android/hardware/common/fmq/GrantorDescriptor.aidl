package android.hardware.common.fmq;

// One region of a queue: which descriptor of the handle maps it, where and how long.
@VintfStability
parcelable GrantorDescriptor {
    int fdIndex;
    int offset;
    long extent;
}
